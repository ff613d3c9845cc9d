/*
 * Pushes the lines of a file on to the caller's list; a failure does not remove those already
 * pushed.
 */
#include <stdio.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_str.h"
#include "core/vlibc_szlist.h"

int VLIBCFileReadLines(const char *szFile, VLIBSzList **ppList)
{
    if (!szFile || !ppList || !*ppList) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    FILE *fp = fopen(szFile, "re");
    if (!fp) {
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        return -1;
    }
    char szLine[1024];
    bool pushed = true;
    while (VLIBCProcFgets(szLine, sizeof(szLine), fp)) {
        if (VLIBCSzListPush(ppList, szLine) < 0) {
            pushed = false;
            break;
        }
    }
    // The loop also ends on a read error, so feof is what proves the end was reached. It must be
    // asked before fclose.
    bool atEnd = feof(fp) != 0;
    fclose(fp);
    return pushed && atEnd ? 0 : -1;
}
