#include <stdlib.h>
#include <string.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_unicode.h"

// A heap copy of the text, upper-cased when asked. The buffer is sized from
// the upper-case form itself, which can be longer than the text ('ŉ' grows
// from two bytes to three), so no text is ever cut to nothing.
static char *MatchCopy(const char *text, bool upper)
{
    if (!upper) {
        char *copy = strdup(text);
        if (!copy) {
            VLIBC_ERR_SET(VLIBC_ERR_MEMORY);
        }
        return copy;
    }
    int len = VLIBCUnicodeUTF8StrUpper(text, nullptr, 0);
    if (len < 0) {
        return nullptr;
    }
    char *copy = static_cast<char *>(malloc(len + 1));
    if (!copy) {
        VLIBC_ERR_SET(VLIBC_ERR_MEMORY);
        return nullptr;
    }
    if (VLIBCUnicodeUTF8StrUpper(text, copy, len + 1) != len) {
        free(copy);
        return nullptr;
    }
    return copy;
}

static bool Matches(const char *line, const char *pattern, int flags)
{
    size_t cbPattern = strlen(pattern);
    if (flags & VLIBC_FILE_MATCH_PREFIX) {
        return strncmp(line, pattern, cbPattern) == 0;
    }
    if (flags & VLIBC_FILE_MATCH_SUFFIX) {
        const char *end = strrchr(line, '\n');
        if (!end) {
            end = line + strlen(line);
        }
        return static_cast<size_t>(end - line) >= cbPattern &&
               memcmp(end - cbPattern, pattern, cbPattern) == 0;
    }
    return strstr(line, pattern) != nullptr;
}

int VLIBCFileLineMatch(const char *szLine, const char *szPattern, int flags)
{
    if (!szLine || !szPattern || flags < 0) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return 0;
    }
    if (szLine[0] == ';' || szLine[0] == '#') {
        return 0;
    }
    bool upper = (flags & VLIBC_FILE_MATCH_NOCASE) != 0;
    char *line = MatchCopy(szLine, upper);
    char *pattern = line ? MatchCopy(szPattern, upper) : nullptr;
    int result = line && pattern && Matches(line, pattern, flags) ? 1 : 0;
    free(pattern);
    free(line);
    return result;
}
