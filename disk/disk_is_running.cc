// Whether a disk behind a device is in the running state.
#include <stdio.h>
#include <string.h>

#include "core/vlibc_err.h"
#include "core/vlibc_str.h"
#include "disk/vemo_disk.h"

namespace {

// 1 running, 0 in another state, -1 when the state cannot be read.
int DiskStateRunning(const char *szName)
{
    char szPath[4200];
    snprintf(szPath, sizeof(szPath), "/sys/block/%s/device/state", szName);
    FILE *fp = fopen(szPath, "re");
    if (!fp) {
        return -1;
    }
    char szState[1024];
    const bool read = VLIBCProcFgets(szState, sizeof(szState), fp) != nullptr;
    fclose(fp);
    if (!read) {
        return -1;
    }
    // Seven characters are compared, so the newline sysfs puts after the word does not matter.
    return strncmp(szState, "running", 7) == 0 ? 1 : 0;
}

} // namespace

// Returns 1 or 0. A null path, a failed disk list and an empty list all count as not running.
int VEMODiskIsRunning(const char *szDevPath)
{
    if (!szDevPath) {
        return 0;
    }
    VLIBSzList *pslDisks = nullptr;
    if (VEMODiskListGet(szDevPath, &pslDisks) < 0) {
        VLIBC_LOG(LOG_ERR, "Failed to get physical disk list from %s\n", szDevPath);
        return 0;
    }
    int running = 0;
    for (int i = 0; i < pslDisks->nItem; i++) {
        const int state = DiskStateRunning(VLIBCSzListGet(pslDisks, i));
        // A disk in another state lets the search go on; a running or an unreadable one ends it.
        // States 0, 1 give 1, while 0, -1, 1 give 0.
        if (state != 0) {
            running = state > 0 ? 1 : 0;
            break;
        }
    }
    VLIBCSzListFree(pslDisks);
    return running;
}
