// The regular-expression match the disk databases share, with a bound on
// what one pattern of a database may cost.
//
// The C library builds a copy of a repeated expression for each time it may
// be taken ("x+" two, "x{m,n}" n, "x{m,}" m + 1), so repetitions in a run or
// nested in groups multiply, and its compile and match times grow faster
// than the copies: a model key with 120 "+" in a run does not compile in
// hours. Two shapes cost it far more than their copies. An unbounded
// repetition ("*", "+", "{m,}") of an expression that may match empty is a
// loop its compiler follows round and round: "(((a*)*){1,7}){1,7}", 49
// atoms, takes minutes, "((.?|.?){1,128})*" seconds, while "(a*)*" alone or
// a bounded repetition of an empty match ("((a*){1,6}){1,6}") stays cheap.
// An assertion ("^", "$", "\b", "\<" ...) has its context copied through
// every expression reachable from it without a character: "^(.?){1,254}"
// takes seconds, "(^){1,256}" or "(\b|\B)" 16 times longer. A
// back-reference makes the match itself exponential in the text. A pattern
// is judged before it is compiled, every repetition counted as its copies:
// longer than kPatternMaxLength bytes, more than kPatternMaxAtoms characters
// and bracket expressions, more than kPatternMaxAsserts assertions, or with
// an assertion more than kPatternMaxEmptyOkAtoms atoms within parts that may
// match empty; or holding an unbounded repetition of an expression that may
// match empty, or a back-reference: it matches nothing and is logged once. A
// real model key is a few dozen atoms and two anchors; the costliest pattern
// within the bounds takes a few hundred milliseconds
// (bench/str_regex_match.cc).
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
constexpr uint64_t kPatternMaxAsserts = 4;
// With an assertion: atoms of the parts that may match empty.
constexpr uint64_t kPatternMaxEmptyOkAtoms = 32;
// Above every bound: values saturate here, so nothing overflows.
constexpr uint64_t kTooMany = kPatternMaxAtoms + 1;

uint64_t Capped(uint64_t n) { return n > kTooMany ? kTooMany : n; }

// What a part of the pattern costs the compiler, every repetition counted as
// its copies: characters and bracket expressions, the assertions among them,
// and those within parts that may match empty.
struct Cost {
    uint64_t atoms = 0;
    uint64_t asserts = 0;
    uint64_t emptyOkAtoms = 0;
};

Cost Sum(Cost a, Cost b)
{
    return {Capped(a.atoms + b.atoms), Capped(a.asserts + b.asserts),
            Capped(a.emptyOkAtoms + b.emptyOkAtoms)};
}

Cost Times(Cost a, uint64_t n)
{
    return {Capped(a.atoms * n), Capped(a.asserts * n), Capped(a.emptyOkAtoms * n)};
}

bool CostOk(Cost c)
{
    return c.atoms <= kPatternMaxAtoms && c.asserts <= kPatternMaxAsserts &&
           (c.asserts == 0 || c.emptyOkAtoms <= kPatternMaxEmptyOkAtoms);
}

// An atom, a group or either repeated: what a following repetition applies to.
struct Piece {
    Cost cost;
    bool isEmptyOk = false; // may match the empty string
};

const Piece kAtom = {{1, 0, 0}, false};
const Piece kAssert = {{1, 1, 1}, true};

// A repetition operator: the copies it makes, whether it loops without end,
// and whether it may take its expression no time at all.
struct Repeat {
    uint64_t copies;
    bool isUnbounded;
    bool isOptional;
};

// One group being read: its finished pieces and branches, and the last piece,
// which a following repetition applies to.
struct Group {
    Cost total;
    Piece last;
    bool hasLast = false;
    bool isBranchEmptyOk = true; // every finished piece of this branch may match empty
    bool isEmptyOk = false;      // a finished branch may match empty
};

Cost GroupCost(const Group &g) { return Sum(g.total, g.last.cost); }

// Adds the last piece to the group's finished ones.
void GroupFold(Group *pGroup)
{
    if (pGroup->hasLast) {
        pGroup->total = Sum(pGroup->total, pGroup->last.cost);
        pGroup->isBranchEmptyOk = pGroup->isBranchEmptyOk && pGroup->last.isEmptyOk;
        pGroup->last = Piece();
        pGroup->hasLast = false;
    }
}

void GroupPush(Group *pGroup, const Piece &piece)
{
    GroupFold(pGroup);
    pGroup->last = piece;
    pGroup->hasLast = true;
}

void GroupBranchEnd(Group *pGroup)
{
    GroupFold(pGroup);
    pGroup->isEmptyOk = pGroup->isEmptyOk || pGroup->isBranchEmptyOk;
    pGroup->isBranchEmptyOk = true;
}

// Applies a repetition to the last piece; false when it loops over an
// expression that may match empty.
bool GroupRepeat(Group *pGroup, const Repeat &r)
{
    if (!pGroup->hasLast) {
        return true; // nothing to repeat: the compiler refuses the pattern
    }
    if (r.isUnbounded && pGroup->last.isEmptyOk) {
        return false;
    }
    pGroup->last.cost = Times(pGroup->last.cost, r.copies);
    if (r.isOptional) {
        pGroup->last.isEmptyOk = true;
        pGroup->last.cost.emptyOkAtoms = pGroup->last.cost.atoms;
    }
    return true;
}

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

// The interval "{m}", "{m,}", "{m,n}" or "{,n}" at p[i], with *pEnd at its
// closing '}'; false when p[i] opens none.
bool IntervalRead(const char *p, size_t len, size_t i, Repeat *pRepeat, size_t *pEnd)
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
        return false;
    }
    *pEnd = j;
    const uint64_t copies = !comma ? low : haveHigh ? high : low + 1;
    *pRepeat = {copies > 0 ? copies : 1, comma && !haveHigh, low == 0};
    return true;
}

// The piece an escape at p[i] ('\\') stands for: a word-boundary or
// buffer-end assertion, else one character.
Piece EscapePiece(const char *p, size_t len, size_t i)
{
    return i + 1 < len && strchr("bB<>`'", p[i + 1]) != nullptr ? kAssert : kAtom;
}

// True when the pattern stays within the bounds above.
bool PatternCostOk(const char *szPattern)
{
    size_t len = strlen(szPattern);
    if (len > kPatternMaxLength) {
        return false;
    }
    std::vector<Group> groups(1);
    for (size_t i = 0; i < len; ++i) {
        const char c = szPattern[i];
        size_t end = 0;
        Repeat r = {};
        if (c == '\\') {
            if (i + 1 < len && szPattern[i + 1] >= '1' && szPattern[i + 1] <= '9') {
                return false;
            }
            GroupPush(&groups.back(), EscapePiece(szPattern, len, i));
            ++i;
        } else if (c == '[') {
            GroupPush(&groups.back(), kAtom);
            i = BracketEnd(szPattern, len, i);
        } else if (c == '(') {
            groups.emplace_back();
        } else if (c == ')' && groups.size() > 1) {
            GroupBranchEnd(&groups.back());
            Piece inner = {groups.back().total, groups.back().isEmptyOk};
            inner.cost.atoms = inner.cost.atoms > 0 ? inner.cost.atoms : 1;
            if (inner.isEmptyOk) {
                inner.cost.emptyOkAtoms = inner.cost.atoms;
            }
            groups.pop_back();
            GroupPush(&groups.back(), inner);
        } else if (c == '|') {
            GroupBranchEnd(&groups.back());
        } else if (c == '^' || c == '$') {
            GroupPush(&groups.back(), kAssert);
        } else if (c == '*' || c == '?' || c == '+') {
            r = {c == '+' ? 2u : 1u, c != '?', c != '+'};
            if (!GroupRepeat(&groups.back(), r)) {
                return false;
            }
        } else if (c == '{' && IntervalRead(szPattern, len, i, &r, &end)) {
            if (!GroupRepeat(&groups.back(), r)) {
                return false;
            }
            i = end;
        } else {
            GroupPush(&groups.back(), kAtom);
        }
        if (!CostOk(GroupCost(groups.back()))) {
            return false;
        }
    }
    Cost cost;
    for (const Group &g : groups) {
        cost = Sum(cost, GroupCost(g));
    }
    return CostOk(cost);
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
