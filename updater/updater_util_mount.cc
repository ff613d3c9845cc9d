// Mounting the system partition at "/tmpRoot".
#include <errno.h>
#include <string.h>

#include <memory>

#include "core/vlibc_err.h"
#include "updater/updater_util.h"
#include "volume/vemo_fs.h"

// Makes the mount point, asks VEMOFSInfoGet what is mounted there, and mounts the device unless it
// is already in place. Both shell lines are built in one buffer by UPDTCmdFormat, so each must
// have run before the next is formatted.
int UPDTMountRootPartition(const char *szDevPath)
{
    if (szDevPath == nullptr) {
        return -1;
    }
    char cmd[1024];
    if (UPDTCmdFormat(cmd, sizeof cmd, "/bin/mkdir -p %s > /dev/null 2>&1", UPDT_ROOT_MOUNT) < 0) {
        return -1;
    }
    int ret = UPDTShellStatus(cmd);
    if (ret != 0 && errno != EEXIST) {
        VLIBC_LOG(LOG_ERR, "fail to make directory :%s", UPDT_ROOT_MOUNT);
        return ret;
    }

    FS_INFO *pRaw = nullptr;
    int found = VEMOFSInfoGet(UPDT_ROOT_MOUNT, &pRaw);
    // Takes the pointer only after the call above has filled it in; from here every return frees
    // the record.
    std::unique_ptr<FS_INFO, decltype(&VEMOFSInfoFree)> pInfo(pRaw, &VEMOFSInfoFree);
    // A repeated call for the same device succeeds without mounting again; a different device
    // found there does not match and goes on to the mount.
    if (found == 1 && pInfo != nullptr && strcmp(pInfo->szDevice, szDevPath) == 0) {
        VLIBC_LOG(LOG_ERR, "already mounted. dev=%s, path=%s", szDevPath, UPDT_ROOT_MOUNT);
        return 0;
    }

    if (UPDTCmdFormat(cmd, sizeof cmd, "/bin/mount %s %s", szDevPath, UPDT_ROOT_MOUNT) < 0) {
        return -1;
    }
    ret = UPDTShellStatus(cmd);
    if (ret != 0) {
        VLIBC_LOG(LOG_ERR, "mount root partition failed. devPath=%s, path=%s", szDevPath,
                  UPDT_ROOT_MOUNT);
    }
    return ret;
}
