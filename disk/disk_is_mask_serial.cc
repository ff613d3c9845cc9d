// Whether a disk's serial is shown masked: the "mask_serial" attribute of the
// per-disk cache, recomputed by the storage tool under a lock when missing.
#include <stdio.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "core/vlibc_lock.h"
#include "core/vlibc_proc.h"
#include "disk/vemo_disk.h"

namespace {

const char kAttr[] = "mask_serial";
const char kStorageTool[] = "/usr/vemo/sbin/vemostorage";
const int kLockTimeoutSeconds = 3;

} // namespace

int VEMODiskIsMaskSerial(const char *szDevPath)
{
    if (!szDevPath) {
        return 0;
    }
    int value = 0;
    if (VEMODiskCacheIntGet(szDevPath, kAttr, &value) == 0) {
        return value == 1 ? 1 : 0;
    }
    if (VEMODiskIsSsd(szDevPath) == 1 || VEMODiskIsVemora(szDevPath) != 1) {
        return 0;
    }
    VLIBC_LOG(LOG_ERR, "Failed to get %s status of %s, retry it", kAttr, szDevPath);
    const char *szName = VEMODiskDevPrefixSkip(szDevPath);
    char szLock[256];
    snprintf(szLock, sizeof(szLock), VEMO_DISK_CACHE_DIR "/%s/.lock.%s", szName, kAttr);
    int fdLock = -1;
    // A time-out or a missing folder: read the cache without the lock.
    const bool isLocked = VLIBCFileLockTimeByFile(szLock, 1, kLockTimeoutSeconds, &fdLock) == 1;
    if (isLocked && VEMODiskCacheIntGet(szDevPath, kAttr, &value) != 0) {
        if (VLIBCExec(kStorageTool, "--reset-disk-attr", szName, "serial-mask") < 0) {
            VLIBC_LOG(LOG_ERR, "Failed to re-set %s status of %s", kAttr, szDevPath);
        }
    }
    int answer = 0;
    if (VEMODiskCacheIntGet(szDevPath, kAttr, &value) != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to re-get %s status of %s", kAttr, szDevPath);
    } else {
        answer = value == 1 ? 1 : 0;
    }
    if (isLocked) {
        VLIBCFileUnlockByFile(fdLock);
    } else if (fdLock >= 0) {
        close(fdLock);
    }
    return answer;
}
