// Device path of the system (root) partition.
#include <stdio.h>

#include "core/vlibc_err.h"
#include "core/vlibc_flags.h"
#include "disk/vemo_disk.h"

// Picks one of three fixed paths from configuration alone: /dev/md0 when RAID is supported,
// whatever the second flag says, otherwise /dev/sda5 or /dev/sda1. snprintf cuts the path to fit
// cbDevPath, and the return is still 0.
int VEMODiskSysDevicePathGet(char *szDevPath, int cbDevPath)
{
    const int isRaid = VLIBCConfSupportRaid();
    const int isAliVxr = VLIBCConfAliVxr();
    if (!szDevPath || cbDevPath <= 0) {
        VLIBC_LOG(LOG_ERR, "out put szDevPath can not be NULL and path length can't be zero");
        return -1;
    }
    if (isRaid) {
        snprintf(szDevPath, cbDevPath, "%s", "/dev/md0");
    } else {
        snprintf(szDevPath, cbDevPath, isAliVxr ? "%s/%sa5" : "%s/%sa1", "/dev", "sd");
    }
    return 0;
}
