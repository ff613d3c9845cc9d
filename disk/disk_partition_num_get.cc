// The partition number of a device path, and its disk part.
#include <stdio.h>
#include <string.h>

#include "core/vlibc_err.h"
#include "disk/vemo_disk.h"

int VEMODiskPartitionNumGet(const char *szPartPath, char *szDiskPath, int cbDiskPath)
{
    // The scan needs a field width of at least one.
    if (!szPartPath || !szDiskPath || cbDiskPath < 2) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    const bool pMark =
        strstr(szPartPath, "mmcblk") || strstr(szPartPath, "nvc") || strstr(szPartPath, "sysd");
    char szFormat[32];
    snprintf(szFormat, sizeof(szFormat), pMark ? "%%%d[^p]p%%d" : "%%%d[^1-9]%%d", cbDiskPath - 1);
    memset(szDiskPath, 0, cbDiskPath);
    int partition = -1;
    if (sscanf(szPartPath, szFormat, szDiskPath, &partition) == EOF) {
        return -1;
    }
    if (strcmp(szDiskPath, szPartPath) == 0) {
        return 0;
    }
    return partition;
}
