/*
 * Reads key and value pairs, split at a caller-chosen separator, into the caller's hash. With a
 * key list only those keys are taken, and the scan ends once each has been found. The work is done
 * on a private copy of the list, from which found keys are removed, so the caller's list stays
 * unchanged.
 */
#include <string.h>

#include "core/file_line_reader.h"
#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_str.h"
#include "core/vlibc_szhash.h"
#include "core/vlibc_szlist.h"

// Index of the wanted key in the work list (exact comparison), -1 when absent.
static int WantedIndex(const VLIBSzList *wanted, const char *key)
{
    for (int i = 0; i < wanted->nItem; ++i) {
        if (strcmp(VLIBCSzListGet(wanted, i), key) == 0) {
            return i;
        }
    }
    return -1;
}

int VLIBCFileGetKeys(const char *szFile, const VLIBSzList *pKeys, VLIBSzHash **ppHash,
                     const char *szSep)
{
    if (!szFile || !ppHash || !*ppHash || !szSep) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    VLIBSzList *wanted = VLIBCSzListAlloc(512);
    if (!wanted) {
        VLIBC_ERR_SET(VLIBC_ERR_MEMORY);
        return -1;
    }
    // A null or empty key list skips the merge, and every usable pair is then taken.
    if (pKeys && pKeys->nItem > 0 && !VLIBCSzListOr(&wanted, pKeys, 0)) {
        VLIBC_LOG(LOG_ERR, "VLIBCSzListOr() failed!! vemoerr=[0x%04X]", VLIBCErrGet());
        VLIBCSzListFree(wanted);
        return -1;
    }
    // Fixed before the loop because the work list shrinks as keys are found.
    bool filtered = wanted->nItem > 0;
    FILE *fp = fopen(szFile, "re");
    if (!fp) {
        VLIBCSzListFree(wanted);
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        return -1;
    }
    VLIBILineReader reader(fp);
    while (reader.Next()) {
        if (reader.line[0] == ';' || reader.line[0] == '#') {
            continue;
        }
        char *cursor = reader.line;
        char *key = VLIBCStrSepNonEmpty(&cursor, szSep);
        // No cursor left after the split means that the line had no separator.
        if (!key || !cursor) {
            continue;
        }
        char *value = cursor;
        if (VLIBCStrTrimSpace(key, nullptr) <= 0) {
            continue;
        }
        VLIBCStrTrimSpace(value, nullptr);
        if (!filtered) {
            VLIBCSzHashSetValue(ppHash, key, value);
            continue;
        }
        int index = WantedIndex(wanted, key);
        if (index < 0) {
            continue;
        }
        VLIBCSzHashSetValue(ppHash, key, value);
        // Removing the key makes its first line win: for keys a and b, the lines a=1, a=2, b=3
        // store a=1 and b=3, and the scan stops there.
        VLIBCSzListRemove(wanted, index);
        if (wanted->nItem == 0) {
            break;
        }
    }
    VLIBCSzListFree(wanted);
    if (reader.Failed()) {
        VLIBC_ERR_SET(VLIBC_ERR_READ);
        return -1;
    }
    // Counts the whole hash, including entries from before the call.
    return (*ppHash)->nItem;
}
