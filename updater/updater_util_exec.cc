// Programs run with an argument vector: "sync" with the status dump, moving
// a file, and a tool whose complaints go to the logs.
#include <stdio.h>
#include <string.h>

#include "core/vlibc_err.h"
#include "core/vlibc_proc.h"
#include "system/vemo_system.h"
#include "updater/updater_util.h"

namespace {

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
    if (fDump && (ret = StatusDump()) < 0) {
        return ret;
    }
    ret = VLIBCExecl(szSync, VLIBC_PROC_DEFAULT, static_cast<const char *>(nullptr));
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
    if (VLIBCExecl("/bin/mv", VLIBC_PROC_DEFAULT, "-f", szSrc, szDst,
                   static_cast<const char *>(nullptr)) != 0) {
        VLIBC_LOG(LOG_ERR, "mv %s %s failed\n", szSrc, szDst);
        return -1;
    }
    return 0;
}

int UPDTExecLogged(const char *szPath, char *const rgArgv[])
{
    FILE *fp = VLIBCPopenArgv(szPath, "rE", rgArgv);
    if (fp == nullptr) {
        VLIBC_LOG_ERR("fail to run %s", szPath);
        return -1;
    }
    char szLine[1024];
    while (fgets(szLine, sizeof(szLine), fp) != nullptr) {
        szLine[strcspn(szLine, "\n")] = '\0';
        VLIBC_LOG(LOG_ERR, "%s", szLine);
        UPDTLogAppend(szLine);
    }
    return UPDTWaitResult(VLIBCPclose(fp), -1);
}
