// The disk databases' match against the C library's own (regcomp, regexec)
// on the same pattern, text and flags: wherever the match takes the pattern
// and the C library answers in time, both say match or no match alike; a
// pattern the match refuses matches nothing.
//
// Input: one byte of flags (REG_ICASE, REG_NOSUB, REG_NOTEOL, REG_NOTBOL, the
// whole text), the pattern, a NUL, the text (one line of 63 bytes at most,
// as a disk model). The C library runs only where its cost stays small: a short
// pattern, shallow groups, few repetitions, one interval with one-digit
// counts, and no assertion in a repeated group.
#include <regex.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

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
        if (got != 0) {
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
