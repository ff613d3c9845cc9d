// The host location of a disk: the expansion unit's name for a disk in one,
// else the caller's buffer as it was.
#include <stdio.h>
#include <string.h>

#include "core/vlibc_err.h"
#include "disk/vemo_disk.h"

namespace {

int LocateHostGet(const char *szDevice, char *szHost, int cbHost, bool any)
{
    DISK_PATH path = {};
    if (VEMODiskPathParse(szDevice, &path) < 0) {
        VLIBC_LOG(LOG_ERR, "Failed to parse disk path");
        return -1;
    }
    if (path.container != DISK_CONTAINER_EUNIT) {
        return 0;
    }
    // The units' device lists name disks by their device paths.
    char szDevPath[64];
    const bool hasDev = strncmp(szDevice, "/dev/", 5) == 0;
    snprintf(szDevPath, sizeof(szDevPath), "%s%s", hasDev ? "" : "/dev/", szDevice);
    const int position = any ? VEMODiskEBoxNameGetAny(szDevPath, szHost, cbHost)
                             : VEMODiskEBoxNameGet(szDevPath, szHost, cbHost);
    if (position < 0) {
        if (szHost != nullptr && cbHost > 0) {
            snprintf(szHost, static_cast<size_t>(cbHost), "%s-%d", "Enclosure", path.slot);
        }
        VLIBC_LOG(LOG_ERR, "Failed to get ebox name of disk: %s", szDevice);
    }
    return 0;
}

} // namespace

int VEMODiskLocateHostGet(const char *szDevice, char *szHost, int cbHost)
{
    return LocateHostGet(szDevice, szHost, cbHost, false);
}

int VEMODiskLocateHostGetAny(const char *szDevice, char *szHost, int cbHost)
{
    return LocateHostGet(szDevice, szHost, cbHost, true);
}
