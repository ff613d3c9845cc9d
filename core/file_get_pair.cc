/*
 * Loads the pairs of a whole file into the caller's hash, with no regard to sections. One scratch
 * list is reused to split each line.
 */
#include "core/file_line_reader.h"
#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_szhash.h"
#include "core/vlibc_szlist.h"

int VLIBCFileGetPair(const char *szFile, VLIBSzHash **ppHash)
{
    if (!szFile || !ppHash || !*ppHash) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    FILE *fp = fopen(szFile, "re");
    if (!fp) {
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        return -1;
    }
    VLIBILineReader reader(fp);
    VLIBSzList *pair = VLIBCSzListAlloc(512);
    if (!pair) {
        return -1;
    }
    int ret = 0;
    // The first failure to store a pair ends the loop; pairs stored before it stay in the hash.
    while (ret == 0 && reader.Next()) {
        if (reader.line[0] == '#' || reader.line[0] == ';') {
            continue;
        }
        // Lines that do not split (blank, no '=', empty key) are passed over.
        ret = VLIBILineStorePair(reader.line, &pair, ppHash);
    }
    VLIBCSzListFree(pair);
    // A read error is looked for only when no store has failed.
    if (ret == 0 && reader.Failed()) {
        VLIBC_ERR_SET(VLIBC_ERR_READ);
        ret = -1;
    }
    return ret < 0 ? -1 : (*ppHash)->nItem;
}
