// A boot partition left mounted by a run that was stopped.
#include <errno.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include "boot/vemo_boot.h"
#include "core/vlibc_err.h"

namespace {

// Something is mounted at the mount point: it is a folder on another device
// than its parent. A link planted at the name is never followed.
bool MountedAt(const char *szMountPoint, const char *szParent)
{
    struct stat point, parent;
    return lstat(szMountPoint, &point) == 0 && S_ISDIR(point.st_mode) &&
           lstat(szParent, &parent) == 0 && point.st_dev != parent.st_dev;
}

} // namespace

int VEMOBootStaleMountRelease(void)
{
    if (!VEMOBootLock()) {
        return -1;
    }
    int result = 0;
    if (MountedAt(VEMO_BOOT_MOUNT_POINT, VEMO_BOOT_MOUNT_POINT "/..")) {
        syslog(LOG_ERR, "%s(%d): %s is still mounted by a stopped run, unmount it", __FILE_NAME__,
               __LINE__, VEMO_BOOT_MOUNT_POINT);
        if (umount(VEMO_BOOT_MOUNT_POINT) != 0) {
            syslog(LOG_ERR, "%s(%d): failed to unmount %s (errno:%d)", __FILE_NAME__, __LINE__,
                   VEMO_BOOT_MOUNT_POINT, errno);
            result = -1;
        }
    }
    VEMOBootUnlock();
    return result;
}
