/*
 * Splits a line into key and value and stores them in the hash; a line that does not split is
 * skipped with 0.
 */
#include "core/file_line_reader.h"

int VLIBILineStorePair(const char *szLine, VLIBSzList **ppPair, VLIBSzHash **ppHash)
{
    int ret = 0;
    if (VLIBCStrSepPair(szLine, ppPair) == 0 &&
        VLIBCSzHashSetValue(ppHash, VLIBCSzListGet(*ppPair, 0), VLIBCSzListGet(*ppPair, 1)) < 0) {
        ret = -1;
    }
    VLIBCSzListRemoveAll(*ppPair);
    return ret;
}
