// The regular-expression match the disk databases share, with a bound on
// what one pattern of a database may cost.
//
// The C library builds a copy of a repeated expression for each time it may
// be taken ("x+" two, "x{m,n}" n, "x{m,}" m + 1), so repetitions in a run or
// nested in groups multiply, and its compile and match times grow faster
// than the copies: a model key with 120 "+" in a run does not compile in
// hours. A back-reference makes the match itself exponential in the text.
// A pattern is judged before it is compiled: longer than kPatternMaxLength
// bytes, more than kPatternMaxAtoms characters and bracket expressions once
// every repetition is counted as its copies, or holding a back-reference, it
// matches nothing and is logged once. A real model key is a few dozen atoms;
// the costliest pattern within the bounds, a group that may match empty and
// is repeated, takes tens of milliseconds (bench/str_regex_match.cc).
#include <regex.h>
#include <stdint.h>
#include <string.h>
#include <syslog.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/vlibc_err.h"
#include "disk/vemo_disk.h"

namespace {

constexpr size_t kPatternMaxLength = 1024;
constexpr uint64_t kPatternMaxAtoms = 256;
// Above every bound: values saturate here, so nothing overflows.
constexpr uint64_t kTooMany = kPatternMaxAtoms + 1;

uint64_t Capped(uint64_t n) { return n > kTooMany ? kTooMany : n; }

// One group being read: the atoms of its finished pieces and of the last one,
// which a following repetition multiplies.
struct Group {
    uint64_t total = 0;
    uint64_t last = 0;
};

// The end of the bracket expression that opens at p[i] ('['): the index of
// its closing ']', or the pattern's length when it has none.
size_t BracketEnd(const char *p, size_t len, size_t i)
{
    size_t j = i + 1;
    if (j < len && p[j] == '^') {
        ++j;
    }
    if (j < len && p[j] == ']') {
        ++j;
    }
    while (j < len && p[j] != ']') {
        if (p[j] == '[' && j + 1 < len && strchr(":.=", p[j + 1]) != nullptr) {
            const char close[3] = {p[j + 1], ']', '\0'};
            const char *end = strstr(p + j + 2, close);
            j = end ? static_cast<size_t>(end - p) + 2 : j + 1;
        } else {
            ++j;
        }
    }
    return j;
}

// The copies an interval "{m}", "{m,}", "{m,n}" or "{,n}" at p[i] makes of
// its expression, with *pEnd at its closing '}'; 0 when p[i] opens none.
uint64_t IntervalCopies(const char *p, size_t len, size_t i, size_t *pEnd)
{
    uint64_t low = 0, high = 0;
    bool haveLow = false, comma = false, haveHigh = false;
    size_t j = i + 1;
    for (; j < len && p[j] >= '0' && p[j] <= '9'; ++j) {
        low = Capped(low * 10 + static_cast<uint64_t>(p[j] - '0'));
        haveLow = true;
    }
    if (j < len && p[j] == ',') {
        comma = true;
        for (++j; j < len && p[j] >= '0' && p[j] <= '9'; ++j) {
            high = Capped(high * 10 + static_cast<uint64_t>(p[j] - '0'));
            haveHigh = true;
        }
    }
    if (j >= len || p[j] != '}' || (!haveLow && !haveHigh)) {
        return 0;
    }
    *pEnd = j;
    uint64_t copies = !comma ? low : haveHigh ? high : low + 1;
    return copies > 0 ? copies : 1;
}

// True when the pattern stays within the bounds above.
bool PatternCostOk(const char *szPattern)
{
    size_t len = strlen(szPattern);
    if (len > kPatternMaxLength) {
        return false;
    }
    std::vector<Group> groups(1);
    auto atom = [&](uint64_t n) {
        Group &g = groups.back();
        g.total = Capped(g.total + g.last);
        g.last = Capped(n);
    };
    for (size_t i = 0; i < len; ++i) {
        const char c = szPattern[i];
        size_t end = 0;
        uint64_t copies = 0;
        if (c == '\\') {
            if (i + 1 < len && szPattern[i + 1] >= '1' && szPattern[i + 1] <= '9') {
                return false;
            }
            atom(1);
            ++i;
        } else if (c == '[') {
            atom(1);
            i = BracketEnd(szPattern, len, i);
        } else if (c == '(') {
            groups.emplace_back();
        } else if (c == ')' && groups.size() > 1) {
            uint64_t inner = Capped(groups.back().total + groups.back().last);
            groups.pop_back();
            atom(inner > 0 ? inner : 1);
        } else if (c == '|') {
            Group &g = groups.back();
            g.total = Capped(g.total + g.last);
            g.last = 0;
        } else if (c == '*' || c == '?') {
            // One copy, the expression looped or skipped.
        } else if (c == '+') {
            groups.back().last = Capped(groups.back().last * 2);
        } else if (c == '{' && (copies = IntervalCopies(szPattern, len, i, &end)) > 0) {
            groups.back().last = Capped(groups.back().last * copies);
            i = end;
        } else {
            atom(1);
        }
        if (groups.back().total + groups.back().last > kPatternMaxAtoms) {
            return false;
        }
    }
    uint64_t atoms = 0;
    for (const Group &g : groups) {
        atoms = Capped(atoms + g.total + g.last);
    }
    return atoms <= kPatternMaxAtoms;
}

// Logs a refused pattern the first time this process meets it.
void PatternRefusedLog(const char *szPattern)
{
    static std::mutex mutex;
    static std::set<std::string> logged;
    std::lock_guard<std::mutex> lock(mutex);
    if (logged.insert(szPattern).second) {
        VLIBC_LOG(LOG_ERR, "Pattern too costly to compile, matches nothing: %.64s%s", szPattern,
                  strlen(szPattern) > 64 ? "..." : "");
    }
}

} // namespace

int VEMOStrRegexMatch(const char *szText, const char *szPattern, int compileFlags, int execFlags,
                      int isWhole)
{
    if (!szPattern) {
        return 0;
    }
    if (!PatternCostOk(szPattern)) {
        PatternRefusedLog(szPattern);
        return 0;
    }
    regex_t re;
    if (regcomp(&re, szPattern, compileFlags) != 0) {
        return 0;
    }
    int match = 0;
    regmatch_t m[1];
    if (szText && regexec(&re, szText, 1, m, execFlags) == 0) {
        match =
            !isWhole || (m[0].rm_so == 0 && m[0].rm_eo == static_cast<regoff_t>(strlen(szText)));
    }
    regfree(&re);
    return match ? 1 : 0;
}
