// Commands run through the shell, and the flush of the root file system.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "updater/updater_settings.h"
#include "updater/updater_util.h"

int UPDTWaitResult(int status, int notStarted)
{
    if (status == -1) {
        return notStarted;
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

int UPDTShellStatus(const char *szCmd)
{
    if (szCmd == nullptr) {
        return -1;
    }
    return UPDTWaitResult(system(szCmd), -1);
}

int UPDTExecute(const char *szCmd)
{
    if (szCmd == nullptr) {
        return -1;
    }
    // A command ended by a signal did not finish its work: it fails like a
    // non-zero exit (reported as 128 plus the signal number).
    int ret = UPDTShellStatus(szCmd);
    if (ret != 0) {
        VLIBC_LOG(LOG_ERR, "%s(%d): failed to execute cmd=[%s], ret = %d", __func__, __LINE__,
                  szCmd, ret);
        return -1;
    }
    return 0;
}

int UPDTUmount(const char *szMountPoint)
{
    if (szMountPoint == nullptr) {
        return -1;
    }
    char cmd[1024];
    int len = isInstallerMode ? UPDTCmdFormat(cmd, sizeof cmd, "/bin/umount -f %s", szMountPoint)
                              : UPDTCmdFormat(cmd, sizeof cmd, "/bin/umount -R %s", szMountPoint);
    if (len < 0) {
        return -1;
    }
    return UPDTShellStatus(cmd);
}

int UPDTSyncRootFs() { return UPDTFsSync("/"); }
