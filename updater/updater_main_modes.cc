// Start-up and the choice of what the process does after parsing.
#include <stdio.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "updater/updater_main.h"
#include "updater/updater_settings.h"
#include "updater/updater_util.h"

UPDT_MODE UPDTModeChoose(const UPDT_CMDLINE *pCmd, int isInstaller)
{
    if (isInstaller) {
        // "-p" and "-k" have no effect in the installer ramdisk.
        if (pCmd->isVersionCheck) {
            return UPDT_MODE_VERSION_CHECK;
        }
        if (pCmd->isRecoverCheck) {
            return UPDT_MODE_RECOVER_CHECK;
        }
        return UPDT_MODE_UPGRADE;
    }
    if (pCmd->isVersionCheck) {
        return UPDT_MODE_REFUSE_VERSION;
    }
    if (pCmd->isRecoverCheck) {
        return UPDT_MODE_RECOVER_CHECK;
    }
    if (pCmd->isPrecheck) {
        return UPDT_MODE_PRECHECK;
    }
    if (pCmd->isHookPre) {
        return UPDT_MODE_HOOK_PRE;
    }
    if (pCmd->isHookPost) {
        return UPDT_MODE_HOOK_POST;
    }
    return UPDT_MODE_UPGRADE;
}

int UPDTModeRun(UPDT_MODE mode, const char *szArgv0, const UPDT_CMDLINE *pCmd)
{
    switch (mode) {
    case UPDT_MODE_REFUSE_VERSION:
        VLIBC_LOG(LOG_ERR, UPDT_TXT_BAD_PARAMS, 0);
        return -1;
    case UPDT_MODE_VERSION_CHECK:
    case UPDT_MODE_RECOVER_CHECK:
    case UPDT_MODE_UPGRADE:
        return -1;
    case UPDT_MODE_PRECHECK:
    case UPDT_MODE_HOOK_PRE:
    case UPDT_MODE_HOOK_POST:
        // The pre-check report and the hook runner are not part of this
        // program yet. Refuse rather than fall through to an upgrade.
        return -1;
    }
    return -1;
}

namespace {

void DisableNcq()
{
    if (access(UPDT_DISABLE_NCQ_SCRIPT, F_OK) == 0 && UPDTShellStatus(UPDT_DISABLE_NCQ_SCRIPT) == 0) {
        VLIBC_LOG(LOG_ERR, UPDT_TXT_NCQ_DONE);
    }
}

} // namespace

int UPDTMain(int argc, char **argv)
{
    UPDT_CMDLINE cmd = {};
    VLIBC_LOG(LOG_ERR, UPDT_TXT_START_SYSLOG);
    UPDTLogAppend(UPDT_TXT_START_LOG);
    snprintf(szUpdateVolume, sizeof szUpdateVolume, "%s", "/volume1");
    snprintf(szLanguage, sizeof szLanguage, "%s", "enu");

    UPDT_PARSE_RESULT parsed = UPDTCmdLineParse(argc, argv, &cmd);
    if (parsed != UPDT_PARSE_DONE) {
        return UPDTImmediateRun(parsed, &cmd);
    }
    if (access(UPDT_INITRD, F_OK) != 0) {
        isInstallerMode = 1;
        DisableNcq();
    }
    return UPDTModeRun(UPDTModeChoose(&cmd, isInstallerMode), argv[0], &cmd);
}
