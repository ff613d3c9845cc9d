/*
 * Tests one key of the default capability file for "yes" in either letter case.
 */
#include <strings.h>

#include "core/vlibc_file.h"
#include "core/vlibc_flags.h"

int VLIBCConfKeyIsYes(const char *key)
{
    if (!key) {
        return 0;
    }
    // Holds "yes" and its NUL with one byte spare; a value of five characters does not fit, so the
    // read fails and gives 0.
    char szValue[5];
    if (VLIBCFileGetKeyValue(VLIBC_CONF_DEFAULTS_FILE, key, szValue, sizeof(szValue), 0) <= 0) {
        return 0;
    }
    return strcasecmp(szValue, "yes") == 0 ? 1 : 0;
}
