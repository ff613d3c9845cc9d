// The disk databases' match against the C library's own (regcomp, regexec)
// on the same pattern, text and flags: wherever the match takes the pattern
// and the C library answers in time, both say match or no match alike; a
// pattern the match refuses matches nothing, and it holds one of the forms
// the match refuses (nested repetitions whose counts multiply past 1,000
// among them) or passes the match's bounds: its length, its program's
// budget.
//
// Input: one byte of flags (REG_ICASE, REG_NOSUB, REG_NOTEOL, REG_NOTBOL, the
// whole text), the pattern, a NUL, the text (one line of 63 bytes at most,
// as a disk model). The C library runs only where its cost stays small: a short
// pattern, shallow groups, few repetitions, one interval with one-digit
// counts, and no assertion in a repeated group.
#include <ctype.h>
#include <regex.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "disk/str_regex_match_internal.h"
#include "disk/vemo_disk.h"

namespace {

// A guess, on the safe side, that the C library compiles and matches the
// pattern in milliseconds: its compiler copies a group for each time a
// repetition may take it, and follows an assertion in a loop through every
// copy ("(\\b|^|$)*+S" takes it minutes).
bool CLibraryInTime(const std::string &pattern)
{
    if (pattern.size() > 40) {
        return false;
    }
    int repeats = 0, intervals = 0;
    std::vector<bool> groupHasAssert; // of each open group
    bool isLoopedAssert = false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
        const bool isRepeatNext = next != '\0' && strchr("*+?{", next) != nullptr;
        repeats += strchr("*+?{", c) != nullptr ? 1 : 0;
        intervals += c == '{' ? 1 : 0;
        if ((c >= '0' && c <= '9') && next >= '0' && next <= '9') {
            return false; // a count of two digits or more
        }
        const bool isAssert = c == '^' || c == '$' ||
                              (c == '\\' && next != '\0' && strchr("bB<>`'", next) != nullptr);
        if (isAssert && !groupHasAssert.empty()) {
            groupHasAssert.back() = true;
        }
        if (c == '\\') {
            ++i;
        } else if (c == '(') {
            groupHasAssert.push_back(false);
        } else if (c == ')' && !groupHasAssert.empty()) {
            const bool hasAssert = groupHasAssert.back();
            groupHasAssert.pop_back();
            isLoopedAssert = isLoopedAssert || (hasAssert && isRepeatNext);
            if (!groupHasAssert.empty()) {
                groupHasAssert.back() = groupHasAssert.back() || hasAssert;
            }
        }
        if (groupHasAssert.size() > 3) {
            return false;
        }
    }
    return repeats <= 4 && intervals <= 1 && !isLoopedAssert;
}

// What the match states: its longest pattern, the product of nested
// repetition counts past which a pattern is a form it refuses; and well
// inside its program's budget (some 8,000 instructions), a program of 4,000.
constexpr size_t kPatternMaxLength = 1024;
constexpr long kRepeatProductMax = 1000;
constexpr long kProgramSmall = 4000;
// Where the sums and products of PatternPlain saturate.
constexpr long kCostMax = 1L << 30;

// One group open in a pattern being read by PatternPlain.
struct PlainGroup {
    long cost = 0;    // the instructions of its elements so far, an upper bound
    long product = 1; // the largest product of repetition counts nested in it so far
    int branches = 1; // its alternatives
};

// The bracket expression opening at p[i] when it is plain: letters, digits,
// spaces and ranges between two digits, two lower-case or two upper-case
// letters, which read the same case-blind. The index of its ']', or 0; its
// items in *pItems.
size_t BracketPlain(const std::string &p, size_t i, long *pItems)
{
    size_t j = i + 1 < p.size() && p[i + 1] == '^' ? i + 2 : i + 1;
    *pItems = 0;
    for (; j < p.size() && p[j] != ']'; ++j) {
        const unsigned char lo = p[j];
        if (!isalnum(lo) && lo != ' ') {
            return 0;
        }
        if (j + 2 < p.size() && p[j + 1] == '-') {
            const unsigned char hi = p[j + 2];
            const bool isSameKind = (isdigit(lo) && isdigit(hi)) || (islower(lo) && islower(hi)) ||
                                    (isupper(lo) && isupper(hi));
            if (!isSameKind || lo > hi) {
                return 0;
            }
            j += 2;
        }
        ++*pItems;
    }
    return j < p.size() && *pItems > 0 ? j : 0;
}

// The count of an interval at p[*pJ] (saturated), -1 when none.
long CountPlain(const std::string &p, size_t *pJ)
{
    long n = -1;
    for (; *pJ < p.size() && isdigit(static_cast<unsigned char>(p[*pJ])); ++*pJ) {
        n = std::min(100000L, (n < 0 ? 0 : n) * 10 + (p[*pJ] - '0'));
    }
    return n;
}

// True when the pattern holds none of the forms the match refuses, by a
// guess on the safe side: bytes of ASCII, plain brackets, escaped
// punctuation, balanced groups, "^" and "$", a repetition only where one may
// follow, well-formed intervals. Then an upper bound of its program's
// instructions is in *pCost, and the largest product of nested repetition
// counts in *pProduct.
bool PatternPlain(const std::string &p, long *pCost, long *pProduct)
{
    std::vector<PlainGroup> groups(1);
    long last = 0, lastProduct = 1, product = 1;
    bool canRepeat = false;
    for (size_t i = 0; i < p.size(); ++i) {
        const char c = p[i];
        if (!strchr("*+?{", c)) {
            groups.back().cost += last;
            groups.back().product = std::max(groups.back().product, lastProduct);
            last = 0;
            lastProduct = 1;
        }
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        } else if (c == '\\') {
            if (i + 1 >= p.size() || isalnum(static_cast<unsigned char>(p[i + 1])) ||
                strchr("<>`'", p[i + 1]) || static_cast<unsigned char>(p[i + 1]) >= 0x80) {
                return false;
            }
            ++i;
            last = 1;
            canRepeat = true;
        } else if (c == '[') {
            long items = 0;
            i = BracketPlain(p, i, &items);
            if (i == 0) {
                return false;
            }
            last = 2 * items + 1; // a range of bytes each, and the gaps of both cases between them
            canRepeat = true;
        } else if (c == '(') {
            groups.emplace_back();
            canRepeat = false;
        } else if (c == ')') {
            if (groups.size() == 1) {
                return false;
            }
            last = std::min(kCostMax, groups.back().cost + groups.back().branches);
            lastProduct = groups.back().product;
            groups.pop_back();
            canRepeat = true;
        } else if (c == '|') {
            ++groups.back().branches;
            canRepeat = false;
        } else if (c == '^' || c == '$') {
            last = 1;
            canRepeat = false;
        } else if (c == '*' || c == '+' || c == '?') {
            if (!canRepeat) {
                return false;
            }
            last = std::min(kCostMax, 2 * last + 2);
        } else if (c == '{') {
            size_t j = i + 1;
            long low = CountPlain(p, &j), high = low;
            const bool hasComma = j < p.size() && p[j] == ',';
            if (hasComma) {
                ++j;
                high = CountPlain(p, &j);
                low = std::max(low, 0L);
            }
            if (!canRepeat || j >= p.size() || p[j] != '}' || low < 0 ||
                (high >= 0 && low > high)) {
                return false;
            }
            const long count = high >= 0 ? high : low;
            lastProduct = std::min(kCostMax, lastProduct * std::max(count, 1L));
            product = std::max(product, lastProduct);
            // The element low times, then each optional one with a branch,
            // or a loop.
            const long optional = high >= 0 ? high - low : 1;
            last = std::min(kCostMax, low * last + optional * (last + 1) + 1);
            i = j;
        } else {
            last = 1; // a byte or "."
            canRepeat = true;
        }
    }
    if (groups.size() != 1) {
        return false;
    }
    *pCost = groups[0].cost + last + groups[0].branches + 10;
    *pProduct = product;
    return true;
}

// True when the match must take the pattern: it holds none of the forms
// the match refuses and stays within its bounds.
bool MustBeTaken(const std::string &pattern)
{
    long cost = 0, product = 0;
    return pattern.size() <= kPatternMaxLength && PatternPlain(pattern, &cost, &product) &&
           product <= kRepeatProductMax && cost <= kProgramSmall;
}

// What the C library answers: 1 match, 0 no match or no compile.
int CLibraryMatch(const std::string &pattern, const std::string &text, int compileFlags,
                  int execFlags, int isWhole)
{
    regex_t re;
    if (regcomp(&re, pattern.c_str(), compileFlags) != 0) {
        return 0;
    }
    regmatch_t m[1];
    int match = 0;
    if (regexec(&re, text.c_str(), 1, m, execFlags) == 0) {
        match = !isWhole || (m[0].rm_so == 0 && m[0].rm_eo == static_cast<regoff_t>(text.size()));
    }
    regfree(&re);
    return match;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const uint8_t mode = data[0];
    const std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    const size_t nul = rest.find('\0');
    const std::string pattern = rest.substr(0, nul);
    std::string text = nul == std::string::npos ? "" : rest.substr(nul + 1);
    // A text is one line, as a disk's model, firmware or serial is: before
    // a newline in the text the C library lets a "$" or after it a "^" hold
    // in the middle of a pattern ("a$.b" matches "a\nb"), which the match
    // does not copy.
    text = text.substr(0, text.find_first_of(std::string("\0\n", 2))).substr(0, 63);
    const int compileFlags =
        REG_EXTENDED | ((mode & 1) ? REG_ICASE : 0) | ((mode & 2) ? REG_NOSUB : 0);
    const int execFlags = ((mode & 4) ? REG_NOTEOL : 0) | ((mode & 8) ? REG_NOTBOL : 0);
    // Without positions (REG_NOSUB) the whole text cannot be asked of the C library.
    const int isWhole = (mode & 16) && !(mode & 2);
    const int got =
        VEMOStrRegexMatch(text.c_str(), pattern.c_str(), compileFlags, execFlags, isWhole);
    if (got != 0 && got != 1) {
        __builtin_trap();
    }
    if (VEMOIStrRegexIsRefused(pattern.c_str(), compileFlags, execFlags)) {
        if (got != 0 || MustBeTaken(pattern)) {
            __builtin_trap();
        }
        return 0;
    }
    if (CLibraryInTime(pattern) &&
        CLibraryMatch(pattern, text, compileFlags, execFlags, isWhole) != got) {
        __builtin_trap();
    }
    return 0;
}
