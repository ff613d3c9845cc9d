// The disk databases' match against the C library's own (regcomp, regexec)
// on the same pattern, text and flags: wherever the match takes the pattern
// and the C library answers in time, both say match or no match alike; a
// pattern the match refuses matches nothing.
//
// Input: one byte of flags (REG_ICASE, REG_NOSUB, REG_NOTEOL, REG_NOTBOL, the
// whole text), the pattern, a NUL, the text (63 bytes at most, as a disk
// model). The C library runs only where its cost stays small: a short
// pattern, shallow groups, few repetitions and one-digit counts.
#include <regex.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "disk/str_regex_match_internal.h"
#include "disk/vemo_disk.h"

namespace {

bool CLibraryInTime(const std::string &pattern)
{
    if (pattern.size() > 40) {
        return false;
    }
    int depth = 0, maxDepth = 0, repeats = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        depth += c == '(' ? 1 : c == ')' ? -1 : 0;
        maxDepth = depth > maxDepth ? depth : maxDepth;
        repeats += strchr("*+?{", c) != nullptr ? 1 : 0;
        const bool isDigit = c >= '0' && c <= '9';
        if (isDigit && i + 1 < pattern.size() && pattern[i + 1] >= '0' && pattern[i + 1] <= '9') {
            return false; // a count of two digits or more
        }
    }
    return maxDepth <= 4 && repeats <= 6;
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
    text = text.substr(0, text.find('\0')).substr(0, 63);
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
