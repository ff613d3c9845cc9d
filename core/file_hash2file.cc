/*
 * Writes a hash as an optional section header and one formatted line per key to a stream that the
 * caller keeps open.
 */
#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_szhash.h"
#include "core/vlibc_szlist.h"

int VLIBCFileHash2File(FILE *fp, const char *szSection, VLIBSzHash *pHash, const char *szFormat)
{
    if (!fp || !pHash) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    if (!szFormat) {
        szFormat = VLIBC_FILE_PAIR_FORMAT;
    }
    // The format goes to fprintf with two arguments, key and value, so it is checked before
    // anything is written.
    if (!VLIBCFileCheckFormat(szFormat)) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    if (szSection && fprintf(fp, "[%s]\n", szSection) < 0) {
        VLIBC_ERR_SET(VLIBC_ERR_WRITE);
        return -1;
    }
    // The keys in slot order.
    VLIBSzList *keys = VLIBCSzListAlloc(1024);
    if (!keys || VLIBCSzHashEnumKey(pHash, &keys) < 0) {
        VLIBCSzListFree(keys);
        return -1;
    }
    int ret = 0;
    // The first failed write ends the loop; lines written before it are not taken back.
    for (int i = 0; i < keys->nItem && ret == 0; ++i) {
        const char *key = VLIBCSzListGet(keys, i);
        if (fprintf(fp, szFormat, key, VLIBCSzHashGetValue(pHash, key)) < 0) {
            VLIBC_ERR_SET(VLIBC_ERR_WRITE);
            ret = -1;
        }
    }
    VLIBCSzListFree(keys);
    return ret;
}
