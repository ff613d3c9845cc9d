/*
 * Reads a key into a heap buffer of the caller's size and compares it, letter case included, with
 * a list of accepted texts.
 */
#include <stdlib.h>
#include <string.h>

#include "core/conf_internal.h"
#include "core/vlibc_file.h"

int VLIBIConfValueIs(const char *key, int cbValue, const char *const *accepted)
{
    char *szValue = static_cast<char *>(malloc(cbValue));
    if (!szValue) {
        return 0;
    }
    int answer = 0;
    if (VLIBCFileGetKeyValue(VLIBC_CONF_DEFAULTS_FILE, key, szValue, cbValue, 0) > 0) {
        // The list must end in a null pointer; the loop also stops at the first match.
        for (const char *const *p = accepted; *p && !answer; ++p) {
            answer = strcmp(szValue, *p) == 0 ? 1 : 0;
        }
    }
    free(szValue);
    return answer;
}
