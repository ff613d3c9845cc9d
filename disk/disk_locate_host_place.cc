// The host location of a disk whose place is known: the expansion unit's
// name for a disk in one, else the caller's buffer as it was.
#include <stdio.h>
#include <string.h>

#include "core/vlibc_err.h"
#include "disk/vemo_disk.h"

int VEMODiskLocateHostByPlace(const char *szDevice, int container, int slot, char *szHost,
                              int cbHost, int any)
{
    if (szDevice == nullptr || szHost == nullptr) {
        return -1;
    }
    if (container != VEMO_DISK_CONTAINER_EBOX) {
        return 0;
    }
    // The unit's device lists name disks by their device paths.
    char szDevPath[64];
    const bool hasDev = strncmp(szDevice, "/dev/", 5) == 0;
    snprintf(szDevPath, sizeof(szDevPath), "%s%s", hasDev ? "" : "/dev/", szDevice);
    const int position = any ? VEMODiskEBoxNameGetAny(szDevPath, szHost, cbHost)
                             : VEMODiskEBoxNameGet(szDevPath, szHost, cbHost);
    if (position < 0) {
        if (cbHost > 0) {
            snprintf(szHost, static_cast<size_t>(cbHost), "%s-%d", "Enclosure", slot);
        }
        VLIBC_LOG(LOG_ERR, "Failed to get ebox name of disk: %s", szDevice);
    }
    return 0;
}
