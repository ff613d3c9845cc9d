/*
 * Compares a line's key, the trimmed text before its first '=', with szKey; the caller's line is
 * cut and trimmed in place.
 */
#include <string.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_str.h"

int VLIBILineKeyMatch(char *szLine, const char *szKey)
{
    if (!szLine || !szKey) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return 0;
    }
    if (szLine[0] == '#' || szLine[0] == ';') {
        return 0;
    }
    char *eq = strchr(szLine, '=');
    if (eq) {
        *eq = '\0';
    }
    if (VLIBCStrTrimSpace(szLine, nullptr) < 0) {
        return 0;
    }
    return strcmp(szLine, szKey) == 0 ? 1 : 0;
}
