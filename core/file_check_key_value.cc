/*
 * Compares a key's value with an expected text, ignoring letter case.
 */
#include <strings.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"

int VLIBCFileCheckKeyValue(const char *szFile, const char *szKey, const char *szExpected,
                           int defaultResult)
{
    if (!szFile || !szKey || !szExpected) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return 0;
    }
    char szValue[512];
    int ret = VLIBCFileGetKeyValue(szFile, szKey, szValue, sizeof(szValue), 0);
    // A failed read gives 0, not defaultResult; this includes a value of 512 characters or more,
    // which does not fit with its NUL.
    if (ret < 0) {
        VLIBC_LOG(LOG_DEBUG, "VLIBCFileGetKeyValue(%s) failed [0x%04X %s:%d]", szKey, VLIBCErrGet(),
                  VLIBCErrGetFile(), VLIBCErrGetLine());
        return 0;
    }
    // 0 means that no value was found, the one case in which defaultResult is used.
    if (ret == 0) {
        return defaultResult;
    }
    return strcasecmp(szValue, szExpected) == 0 ? 1 : 0;
}
