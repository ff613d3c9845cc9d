// Programs run with an argument vector: "sync" with the status dump, moving
// a file, and a tool whose complaints go to the logs.
#include "core/vlibc_err.h"
#include "core/vlibc_proc.h"
#include "system/vemo_system.h"
#include "updater/updater_util.h"

namespace {

// Runs programs directly from argument lists, so the paths handed in are never parsed by a shell.
// The sync command is bracketed by two status dumps on request, and a failed dump ends it with
// that dump's negative result.
int StatusDump()
{
    int ret = VEMOSysStatusDump();
    if (ret < 0) {
        VLIBC_LOG(LOG_ERR, "VEMOSysStatusDump() failed");
    }
    return ret;
}

} // namespace

int VEMOSyncCmd(int fDump)
{
    const char *szSync = "/bin/sync";
    int ret;
    // With fDump zero the short circuit skips the dump, and ret stays unset until sync has run.
    if (fDump && (ret = StatusDump()) < 0) {
        return ret;
    }
    ret = VLIBCExecl(szSync, VLIBC_PROC_DEFAULT, static_cast<const char *>(nullptr));
    // Only a negative result stops here: a positive one goes on to the second dump and the final
    // 0.
    if (ret < 0) {
        VLIBC_LOG(LOG_ERR, "VLIBCExecl(%s)i failed", szSync);
        return ret;
    }
    if (fDump && (ret = StatusDump()) < 0) {
        return ret;
    }
    return 0;
}

int UPDTMoveFile(const char *szSrc, const char *szDst)
{
    if (szSrc == nullptr || szDst == nullptr) {
        return -1;
    }
    // Stricter than the sync above: a positive result fails the move too.
    if (VLIBCExecl("/bin/mv", VLIBC_PROC_DEFAULT, "-f", szSrc, szDst,
                   static_cast<const char *>(nullptr)) != 0) {
        VLIBC_LOG(LOG_ERR, "mv %s %s failed\n", szSrc, szDst);
        return -1;
    }
    return 0;
}

int UPDTExecLogged(const char *szPath, char *const rgArgv[])
{
    int status =
        VLIBCProcLinesLog(szPath, VLIBC_PROC_KEEP_DIR, false, rgArgv, UPDT_UPDATE_LOG, true);
    // Logged but not returned here: UPDTWaitResult turns negative statuses into the result as
    // well.
    if (status < 0) {
        VLIBC_LOG_ERR("fail to run %s", szPath);
    }
    return UPDTWaitResult(status, -1);
}
