// The regular-expression match the disk databases share, with a bound on
// what one pattern of a database may cost.
//
// The C library's engine costs what the pattern's shape makes it cost: its
// compiler copies a group for each time a bounded repetition may take it,
// recurses on the nesting depth, and follows every assertion through the
// copies, so a key of a hundred bytes can take seconds, gigabytes or the
// whole stack. No count of the pattern's atoms bounds that. The match runs
// on RE2 instead: its compiler works within a memory budget (a pattern whose
// program does not fit in kProgramMaxMem fails to compile), it recurses on
// nothing the pattern holds, and its match is linear in the text. A pattern
// longer than kPatternMaxLength bytes, or one RE2 does not compile, matches
// nothing and is logged once.
//
// The databases hold the C library's extended expressions (regcomp with
// REG_EXTENDED, in the C locale), which RE2 reads otherwise in places: a
// backslash inside brackets, "\n" or "\d", "{,n}", "x{" or a repetition
// after an anchor. So the pattern is read here as the C library reads it and
// written again in RE2's POSIX syntax, every literal byte but letters and
// digits escaped, with the same match or no match on every text of one line
// (a disk's model, firmware or serial; before a newline of the text the C
// library also lets a "$", and after it a "^", hold in the middle of a
// pattern: "a$.b" matches "a\nb"). Forms with no counterpart there are
// refused the same way: back-references, "\<" and "\>", collating elements
// and equivalence classes, a class name the C library does not know, a range
// whose case-blind reading differs, an escaped letter under REG_ICASE other
// than those above, bytes outside ASCII (RE2 loses a match where such a
// byte begins the alternatives of a pattern), compile flags other than
// REG_EXTENDED, REG_ICASE and REG_NOSUB, exec flags other than REG_NOTBOL
// and REG_NOTEOL, and a repetition whose count times the counts of the
// repetitions nested in it passes 1,000 (an open "{m,}" counts m, a count of
// 0 counts 1), which RE2 takes in no program of any size: "a{1001}",
// "a{2}{501}", "(a{1,10}){1,101}". A form the C library refuses to compile
// is refused too, as it matched nothing before.
//
// A key with no operator, a model name, is looked for in the text as it
// stands. The compiled patterns are kept for the next lookups, which meet
// the same keys for every disk: RE2 takes longer than the C library to
// compile a pattern and far less time to match it.
#include <re2/re2.h>
#include <regex.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/vlibc_err.h"
#include "disk/str_regex_match_internal.h"
#include "disk/vemo_disk.h"

namespace {

constexpr size_t kPatternMaxLength = 1024;
// RE2's budget for one pattern, its compiled program and the match's state
// cache: a program of some 8,000 instructions, which compiles in tens of
// milliseconds at worst. A real model key takes a few dozen, an alternation
// of twenty full model names under 300. RE2's compile time grows faster
// than its program: at its default budget (8 MiB) fifty "[a-z]{1,999}" in a
// row compile for seconds.
constexpr int64_t kProgramMaxMem = 1 << 17;
// Compiled patterns kept for the next lookup, each within kProgramMaxMem:
// 256 patterns near that budget, each matched with 72 texts, hold some
// 14 MiB; a real key a few KiB.
constexpr size_t kCacheMaxEntries = 256;
// Above RE2's largest repetition count: values saturate here.
constexpr int kCountTooLarge = 100000;
// RE2's bound on a repetition's count times the counts nested in it.
constexpr int kRepeatProductMax = 1000;

const char *const kClassNames[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                   "lower", "print", "punct", "space", "upper", "xdigit"};

// Why a pattern matches nothing.
enum class Refusal {
    kNone,
    kForm,
    kCost
};

// The state of one pattern being written again.
struct Writer {
    std::string out;
    // Of each open group, the largest product of repetition counts nested in
    // it so far; its size is the number of groups open.
    std::vector<int> groupCounts;
    int lastCount = 1;      // the same product in the element a repetition would take
    bool canRepeat = false; // a repetition may follow: not at a start, a "|" or an anchor
    bool isIcase = false;
    int execFlags = 0;
};

// One byte as RE2 reads it as that byte and nothing else: a letter or a
// digit as it is, any other as an escape.
void ByteWrite(std::string *pOut, unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        pOut->push_back(static_cast<char>(c));
        return;
    }
    const char *const szHex = "0123456789abcdef";
    const char sz[4] = {'\\', 'x', szHex[c >> 4], szHex[c & 15]};
    pOut->append(sz, sizeof(sz));
}

unsigned char Upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }
unsigned char Lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// True when the range lo-hi takes the same characters read case-blind by
// both engines: the C library compares the text's character, upper-cased,
// with the range of the upper-cased ends; RE2 takes the range and the other
// case of each of its letters.
bool RangeIcaseSame(unsigned char lo, unsigned char hi)
{
    if (Upper(lo) > Upper(hi)) {
        return false;
    }
    for (unsigned c = 0; c < 128; ++c) {
        const unsigned char u = Upper(static_cast<unsigned char>(c));
        const bool isC = u >= Upper(lo) && u <= Upper(hi);
        const bool isRe2 = (c >= lo && c <= hi) || (Lower(c) >= lo && Lower(c) <= hi) ||
                           (Upper(c) >= lo && Upper(c) <= hi);
        if (isC != isRe2) {
            return false;
        }
    }
    return true;
}

bool ClassNameKnown(const std::string &name)
{
    for (const char *szName : kClassNames) {
        if (name == szName) {
            return true;
        }
    }
    return false;
}

// Writes the bracket expression that opens at p[i] ('['); the index of its
// closing ']', or 0 when it is refused or unclosed.
size_t BracketWrite(const unsigned char *p, size_t len, size_t i, Writer *pW)
{
    size_t j = i + 1;
    pW->out.push_back('[');
    if (j < len && p[j] == '^') {
        pW->out.push_back('^');
        ++j;
    }
    for (bool isFirst = true;; isFirst = false) {
        if (j >= len) {
            return 0;
        }
        if (p[j] == ']' && !isFirst) {
            pW->out.push_back(']');
            return j;
        }
        if (p[j] == '[' && j + 1 < len && (p[j + 1] == '.' || p[j + 1] == '=')) {
            return 0; // collating element, equivalence class
        }
        if (p[j] == '[' && j + 1 < len && p[j + 1] == ':') {
            const char *szEnd = strstr(reinterpret_cast<const char *>(p) + j + 2, ":]");
            if (!szEnd) {
                return 0;
            }
            const size_t end = static_cast<size_t>(szEnd - reinterpret_cast<const char *>(p));
            const std::string name(reinterpret_cast<const char *>(p) + j + 2, end - j - 2);
            if (!ClassNameKnown(name)) {
                return 0;
            }
            pW->out.append("[:").append(name).append(":]");
            j = end + 2;
            if (j + 1 < len && p[j] == '-' && p[j + 1] != ']') {
                return 0; // a class as the start of a range
            }
            continue;
        }
        const unsigned char lo = p[j];
        if (lo == '-' && !isFirst && !(j + 1 < len && p[j + 1] == ']')) {
            return 0;
        }
        if (lo >= 0x80) {
            return 0;
        }
        ++j;
        if (j + 1 < len && p[j] == '-' && p[j + 1] != ']') {
            const unsigned char hi = p[j + 1];
            const bool isHiClass = hi == '[' && j + 2 < len && strchr(":.=", p[j + 2]) != nullptr;
            if (isHiClass || hi >= 0x80 || lo > hi || (pW->isIcase && !RangeIcaseSame(lo, hi))) {
                return 0;
            }
            ByteWrite(&pW->out, lo);
            pW->out.push_back('-');
            ByteWrite(&pW->out, hi);
            j += 2;
        } else {
            ByteWrite(&pW->out, lo);
        }
    }
}

// One count of an interval: its digits at p[*pJ], saturated; -1 when none.
int CountRead(const unsigned char *p, size_t len, size_t *pJ)
{
    int n = -1;
    for (; *pJ < len && p[*pJ] >= '0' && p[*pJ] <= '9'; ++*pJ) {
        n = n < 0 ? 0 : n;
        n = n * 10 + (p[*pJ] - '0');
        n = n > kCountTooLarge ? kCountTooLarge : n;
    }
    return n;
}

// Takes the product of repetition counts in the element just written into
// the group that holds it.
void ElementCountSet(Writer *pW, int count)
{
    pW->lastCount = count;
    if (!pW->groupCounts.empty() && pW->groupCounts.back() < count) {
        pW->groupCounts.back() = count;
    }
}

// Writes the interval "{m}", "{m,}", "{m,n}", "{,n}" or "{,}" at p[i]; the
// index of its closing '}', or 0 when it is none or its count times those
// nested in the element it repeats passes kRepeatProductMax.
size_t IntervalWrite(const unsigned char *p, size_t len, size_t i, Writer *pW)
{
    size_t j = i + 1;
    int low = CountRead(p, len, &j);
    int high = low;
    const bool hasComma = j < len && p[j] == ',';
    if (hasComma) {
        ++j;
        high = CountRead(p, len, &j);
        low = low < 0 ? 0 : low;
    }
    if (j >= len || p[j] != '}' || low < 0 || (high >= 0 && low > high)) {
        return 0;
    }
    const int count = high >= 0 ? high : low;
    const int product = pW->lastCount * (count > 0 ? count : 1);
    if (product > kRepeatProductMax) {
        return 0;
    }
    ElementCountSet(pW, product);
    char sz[32];
    if (!hasComma) {
        snprintf(sz, sizeof(sz), "{%d}", low);
    } else if (high < 0) {
        snprintf(sz, sizeof(sz), "{%d,}", low);
    } else {
        snprintf(sz, sizeof(sz), "{%d,%d}", low, high);
    }
    pW->out.append(sz);
    return j;
}

// Writes the escape at p[i] ('\\'); false when it is refused.
bool EscapeWrite(const unsigned char *p, size_t len, size_t i, Writer *pW)
{
    if (i + 1 >= len) {
        return false;
    }
    const unsigned char c = p[i + 1];
    bool isAnchor = false;
    if ((c >= '1' && c <= '9') || c == '<' || c == '>') {
        return false; // back-reference, start or end of a word
    } else if (c == 'b' || c == 'B') {
        pW->out.append(c == 'b' ? "\\b" : "\\B");
        isAnchor = true;
    } else if (c == '`' || c == '\'') {
        pW->out.push_back(c == '`' ? '^' : '$'); // the text's start or end, whatever the flags
        isAnchor = true;
    } else if (c == 'w' || c == 'W') {
        pW->out.append(c == 'w' ? "[[:alnum:]_]" : "[^[:alnum:]_]");
    } else if (c == 's' || c == 'S') {
        pW->out.append(c == 's' ? "[[:space:]]" : "[^[:space:]]");
    } else if (c >= 0x80 || (pW->isIcase && Upper(c) != Lower(c))) {
        return false; // under REG_ICASE the C library takes "\N" for "n" and "N", "\n" for none
    } else {
        ByteWrite(&pW->out, c);
    }
    pW->canRepeat = !isAnchor;
    return true;
}

// Writes "^" or "$": under REG_NOTBOL or REG_NOTEOL a word boundary that is
// none, which holds nowhere.
void AnchorWrite(unsigned char c, Writer *pW)
{
    const int notFlag = c == '^' ? REG_NOTBOL : REG_NOTEOL;
    if (pW->execFlags & notFlag) {
        pW->out.append("\\b\\B");
    } else {
        pW->out.push_back(static_cast<char>(c));
    }
    pW->canRepeat = false;
}

// Writes one element of the pattern at p[i]: the index of its last byte, or
// 0 with *pIsRefused when it is refused.
size_t ElementWrite(const unsigned char *p, size_t len, size_t i, Writer *pW, bool *pIsRefused)
{
    const unsigned char c = p[i];
    size_t end = i;
    bool isOk = true;
    if (c != '*' && c != '+' && c != '?' && c != '{') {
        pW->lastCount = 1;
    }
    if (c == '\\') {
        isOk = EscapeWrite(p, len, i, pW);
        end = i + 1;
    } else if (c == '[') {
        end = BracketWrite(p, len, i, pW);
        isOk = end != 0;
        pW->canRepeat = true;
    } else if (c == '(') {
        pW->out.push_back('(');
        pW->groupCounts.push_back(1);
        pW->canRepeat = false;
    } else if (c == ')' && !pW->groupCounts.empty()) {
        pW->out.push_back(')');
        const int count = pW->groupCounts.back();
        pW->groupCounts.pop_back();
        ElementCountSet(pW, count);
        pW->canRepeat = true;
    } else if (c == '|') {
        pW->out.push_back('|');
        pW->canRepeat = false;
    } else if (c == '^' || c == '$') {
        AnchorWrite(c, pW);
    } else if (c == '*' || c == '+' || c == '?') {
        isOk = pW->canRepeat;
        pW->out.push_back(static_cast<char>(c));
    } else if (c == '{') {
        end = pW->canRepeat ? IntervalWrite(p, len, i, pW) : 0;
        isOk = end != 0;
    } else if (c == '.') {
        pW->out.push_back('.');
        pW->canRepeat = true;
    } else if (c >= 0x80) {
        isOk = false;
    } else {
        ByteWrite(&pW->out, c); // also an unmatched ')', which is one
        pW->canRepeat = true;
    }
    *pIsRefused = !isOk;
    return end;
}

// The pattern written again for RE2 into *pOut; false when it is refused.
bool PatternWrite(const char *szPattern, int compileFlags, int execFlags, std::string *pOut)
{
    Writer w;
    w.isIcase = (compileFlags & REG_ICASE) != 0;
    w.execFlags = execFlags;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(szPattern);
    const size_t len = strlen(szPattern);
    for (size_t i = 0; i < len; ++i) {
        bool isRefused = false;
        const size_t end = ElementWrite(p, len, i, &w, &isRefused);
        if (isRefused) {
            return false;
        }
        i = end > i ? end : i;
    }
    if (!w.groupCounts.empty()) {
        return false;
    }
    *pOut = std::move(w.out);
    return true;
}

// Logs a refused pattern the first time this process meets it.
void PatternRefusedLog(const char *szPattern, Refusal why)
{
    static std::mutex mutex;
    static std::set<std::string> logged;
    std::lock_guard<std::mutex> lock(mutex);
    if (!logged.insert(szPattern).second) {
        return;
    }
    const char *szMore = strlen(szPattern) > 64 ? "..." : "";
    if (why == Refusal::kCost) {
        VLIBC_LOG(LOG_ERR, "Pattern too costly to compile, matches nothing: %.64s%s", szPattern,
                  szMore);
    } else {
        VLIBC_LOG(LOG_ERR, "Pattern in a form the match does not read, matches nothing: %.64s%s",
                  szPattern, szMore);
    }
}

RE2::Options Re2Options(int compileFlags)
{
    RE2::Options o;
    o.set_posix_syntax(true);
    o.set_longest_match(true);
    o.set_encoding(RE2::Options::EncodingLatin1); // bytes, as the C locale reads them
    o.set_case_sensitive((compileFlags & REG_ICASE) == 0);
    o.set_one_line(true);      // "^" and "$" at the text's ends only
    o.set_dot_nl(true);        // "." takes a newline too
    o.set_word_boundary(true); // "\b", "\B"
    o.set_never_capture(true);
    o.set_max_mem(kProgramMaxMem);
    o.set_log_errors(false);
    return o;
}

bool FlagsKnown(int compileFlags, int execFlags)
{
    const int known = REG_EXTENDED | REG_ICASE | REG_NOSUB;
    return (compileFlags & ~known) == 0 && (compileFlags & REG_EXTENDED) != 0 &&
           (execFlags & ~(REG_NOTBOL | REG_NOTEOL)) == 0;
}

// True when the pattern is ASCII text with no operator: it matches where
// the text holds it, and needs no compiling. Most keys of a database are
// model names.
bool IsLiteral(const char *szPattern)
{
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(szPattern); *p; ++p) {
        if (*p >= 0x80 || strchr("\\.[()*+?{|^$", *p) != nullptr) {
            return false;
        }
    }
    return true;
}

bool LiteralMatch(const char *szText, const char *szPattern, bool isIcase, bool isWhole)
{
    const size_t cbText = strlen(szText), cbPattern = strlen(szPattern);
    for (size_t at = 0; at + cbPattern <= cbText && (!isWhole || at == 0); ++at) {
        size_t i = 0;
        while (i < cbPattern && (isIcase ? Upper(static_cast<unsigned char>(szText[at + i])) ==
                                               Upper(static_cast<unsigned char>(szPattern[i]))
                                         : szText[at + i] == szPattern[i])) {
            ++i;
        }
        if (i == cbPattern && (!isWhole || cbPattern == cbText)) {
            return true;
        }
    }
    return false;
}

// One compiled pattern, or why it is refused.
struct Compiled {
    std::shared_ptr<const RE2> re;
    Refusal why = Refusal::kNone;
};

Compiled PatternCompile(const char *szPattern, int compileFlags, int execFlags)
{
    std::string written;
    if (!PatternWrite(szPattern, compileFlags, execFlags, &written)) {
        return {nullptr, Refusal::kForm};
    }
    auto re = std::make_shared<const RE2>(written, Re2Options(compileFlags));
    if (!re->ok()) {
        return {nullptr, Refusal::kCost};
    }
    return {re, Refusal::kNone};
}

// The compiled pattern, from the patterns this process compiled last: a
// lookup meets the same keys for every disk. At most kCacheMaxEntries are
// kept (each within RE2's budget, a real key a few KiB); a full cache is
// emptied.
Compiled PatternCompileCached(const char *szPattern, int compileFlags, int execFlags)
{
    static std::mutex mutex;
    static std::map<std::string, Compiled> cache;
    char szFlags[32];
    snprintf(szFlags, sizeof(szFlags), "%d %d ", compileFlags, execFlags);
    const std::string key = std::string(szFlags).append(szPattern);
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = cache.find(key);
        if (it != cache.end()) {
            return it->second;
        }
    }
    const Compiled c = PatternCompile(szPattern, compileFlags, execFlags);
    std::lock_guard<std::mutex> lock(mutex);
    if (cache.size() >= kCacheMaxEntries) {
        cache.clear();
    }
    cache.emplace(key, c);
    return c;
}

// What the pattern is taken for: refused, a literal, or compiled.
Compiled PatternRead(const char *szPattern, int compileFlags, int execFlags, bool isCached)
{
    if (!FlagsKnown(compileFlags, execFlags)) {
        return {nullptr, Refusal::kForm};
    }
    if (strlen(szPattern) > kPatternMaxLength) {
        return {nullptr, Refusal::kCost};
    }
    if (IsLiteral(szPattern)) {
        return {nullptr, Refusal::kNone};
    }
    return isCached ? PatternCompileCached(szPattern, compileFlags, execFlags)
                    : PatternCompile(szPattern, compileFlags, execFlags);
}

} // namespace

int VEMOIStrRegexIsRefused(const char *szPattern, int compileFlags, int execFlags)
{
    return szPattern &&
           PatternRead(szPattern, compileFlags, execFlags, false).why != Refusal::kNone;
}

int VEMOStrRegexMatch(const char *szText, const char *szPattern, int compileFlags, int execFlags,
                      int isWhole)
{
    if (!szPattern) {
        return 0;
    }
    const Compiled c = PatternRead(szPattern, compileFlags, execFlags, true);
    if (c.why != Refusal::kNone) {
        PatternRefusedLog(szPattern, c.why);
        return 0;
    }
    if (!szText) {
        return 0;
    }
    bool isMatch = false;
    if (!c.re) {
        isMatch = LiteralMatch(szText, szPattern, (compileFlags & REG_ICASE) != 0, isWhole);
    } else {
        isMatch = isWhole ? RE2::FullMatch(szText, *c.re) : RE2::PartialMatch(szText, *c.re);
    }
    return isMatch ? 1 : 0;
}
