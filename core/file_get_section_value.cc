/*
 * Looks up one key of one section in a settings file by loading the section into a temporary hash
 * and copying the value into the caller's buffer. The result is 0 or -1; a missing section and a
 * missing key set different errors.
 */
#include <stdio.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_szhash.h"

// Logs the text of a failed argument test and refuses the call.
#define CHECK_ARG(cond)                                                                            \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            VLIBC_LOG(LOG_ERR, "Invaild Argument (%s)=[%d]\n", #cond, 0);                          \
            VLIBC_ERR_SET(VLIBC_ERR_PARAM);                                                        \
            return -1;                                                                             \
        }                                                                                          \
    } while (0)

int VLIBCFileGetSectionValue(const char *szFile, const char *szSection, const char *szKey,
                             char *szValue, int cbValue)
{
    CHECK_ARG(((void *)0) != szFile);
    CHECK_ARG(((void *)0) != szSection);
    CHECK_ARG(((void *)0) != szKey);
    CHECK_ARG(((void *)0) != szValue);
    CHECK_ARG(cbValue > 0);
    // The argument tests return directly, so they must stay above this allocation or the hash
    // would leak.
    VLIBSzHash *pHash = VLIBCSzHashAlloc(1024);
    if (!pHash) {
        return -1;
    }
    int ret = 0;
    // The call gets the address of pHash and may replace the pointer, so only pHash as it stands
    // afterwards may be used and freed.
    int nPair = VLIBCFileGetSection(szFile, szSection, &pHash);
    const char *value = nPair > 0 ? VLIBCSzHashGetValue(pHash, szKey) : nullptr;
    if (nPair < 0) {
        ret = -1;
    } else if (nPair == 0) {
        VLIBC_ERR_SET(VLIBC_ERR_NO_SECTION);
        ret = -1;
    } else if (!value) {
        VLIBC_ERR_SET(VLIBC_ERR_NOT_FOUND);
        ret = -1;
    } else {
        // Copied before the hash is freed, since value came from it. A long value is cut: with
        // cbValue 4, "abcdef" is stored as "abc" and the result is still 0.
        snprintf(szValue, cbValue, "%s", value);
    }
    VLIBCSzHashFree(pHash);
    return ret;
}
