/*
 * Checks that a format holds a key slot, '=', a value slot and a newline in that order: "%s=%s\n"
 * passes, "%s=%s" does not.
 */
#include <string.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"

int VLIBCFileCheckFormat(const char *szFormat)
{
    // A null format is accepted.
    if (!szFormat) {
        return 1;
    }
    const char *key = strstr(szFormat, "%s");
    const char *eq = key ? strchr(key + 2, '=') : nullptr;
    const char *value = eq ? strstr(eq + 1, "%s") : nullptr;
    if (!value || !strchr(value + 2, '\n')) {
        VLIBC_ERR_SET(VLIBC_ERR_PAIR_FORMAT);
        return 0;
    }
    return 1;
}
