// Start-up and the choice of what the process does after parsing.
#include <stdio.h>
#include <unistd.h>

#include "boot/vemo_boot.h"
#include "core/vlibc_err.h"
#include "core/vlibc_flags.h"
#include "disk/vemo_disk.h"
#include "updater/updater_bootpatch.h"
#include "updater/updater_hook.h"
#include "updater/updater_main.h"
#include "updater/updater_precheck.h"
#include "updater/updater_run.h"
#include "updater/updater_settings.h"
#include "updater/updater_util.h"
#include "updater/updater_version.h"

namespace {

// "-d" from the installer ramdisk: may the patch in szPatchDir go over the
// system on the disk? 0 yes (or no readable system there), 5 the system
// partition cannot be mounted, else the refusal's code.
int VersionCompare(const char *szPatchDir)
{
    char szDevPath[32];
    int result = 0;
    // The mount is tried only once a device path was found. Failing at either step gives the same
    // exit code, and no version is read.
    if (VEMODiskSysDevicePathGet(szDevPath, sizeof szDevPath) != 0 ||
        UPDTMountRootPartition(szDevPath) != 0) {
        VLIBC_LOG(LOG_ERR, UPDT_TXT_MOUNT_ROOT_FAILED, UPDT_ROOT_MOUNT);
        result = UPDT_EXIT_ROOT_MOUNT;
    } else {
        UPDT_SYS_VERSION sys = {};
        UPDT_PATCH_VERSION patch = {};
        int err = 0;
        // An unreadable system version skips the other two calls and leaves the result at 0.
        // Otherwise the patch must be both readable and accepted by the upgrade path check.
        if (UPDTGetSysVersion(UPDT_ROOT_MOUNT, &sys, &err) == 0 &&
            (UPDTGetPatchVersion(szPatchDir, &patch, &err) != 0 ||
             UPDTCheckUpgradePath(&sys, &patch, isInstallerMode, 1, &err) != 0)) {
            // A refusal must not leave as 0, so -1 stands in when the failing call did not set
            // err.
            result = err != 0 ? err : -1;
        }
    }
    UPDTUmount(UPDT_ROOT_MOUNT);
    return result;
}

// "-a": the recovery patch that an earlier run left under the root mount
// point must match its manifest. 0 or -1.
int RecoverPatchCheck(const char *szRoot)
{
    char szDir[1024];
    // Nothing is mounted here, so the root partition must already be mounted at szRoot. The two
    // parts are joined without a slash between them.
    snprintf(szDir, sizeof szDir, "%s%s", szRoot, UPDT_RECOVER_PATCH_DIR);
    if (VEMOBootVerifyPatch(szDir) != 0) {
        VLIBC_LOG(LOG_ERR, UPDT_TXT_RECOVER_FAILED, szDir);
        return -1;
    }
    return 0;
}

} // namespace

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
    // The order of these tests is the precedence: "-p -k pre" gives the precheck, and "-k pre -k
    // post" sets both flags but runs only the pre-hook.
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
        case UPDT_MODE_REFUSE_VERSION: VLIBC_LOG(LOG_ERR, UPDT_TXT_BAD_PARAMS, 0); return -1;
        case UPDT_MODE_VERSION_CHECK: return VersionCompare(pCmd->szPatchDir);
        case UPDT_MODE_RECOVER_CHECK: return RecoverPatchCheck(pCmd->szRecoverRoot);
        case UPDT_MODE_UPGRADE: return UPDTUpgradeRun(szArgv0, &pCmd->run);
        case UPDT_MODE_PRECHECK: return UPDTPrecheck();
        case UPDT_MODE_HOOK_PRE: return UPDTHookRunAll(1);
        case UPDT_MODE_HOOK_POST: return UPDTHookRunAll(0);
    }
    // Reached only by a value outside the enumeration, as each listed mode returns inside the
    // switch.
    return -1;
}

namespace {

void DisableNcq()
{
    // A missing or failing script does not stop the start-up; only a status of 0 is logged.
    if (access(UPDT_DISABLE_NCQ_SCRIPT, F_OK) == 0 &&
        UPDTShellStatus(UPDT_DISABLE_NCQ_SCRIPT) == 0) {
        VLIBC_LOG(LOG_ERR, UPDT_TXT_NCQ_DONE);
    }
}

} // namespace

int UPDTMain(int argc, char **argv)
{
    UPDT_CMDLINE cmd = {};
    cmd.run.bootPartSwitch = VEMOBootInstallFlagSupported();
    // Must come before the parse, because "-g" reads it. The default volume and language below
    // must too, as options overwrite them.
    isEmmcBoot = VLIBCConfKeyIsYes("support_emmc_boot");
    VLIBC_LOG(LOG_ERR, UPDT_TXT_START_SYSLOG);
    UPDTLogAppend(UPDT_TXT_START_LOG);
    snprintf(szUpdateVolume, sizeof szUpdateVolume, "%s", "/volume1");
    snprintf(szLanguage, sizeof szLanguage, "%s", "enu");

    UPDT_PARSE_RESULT parsed = UPDTCmdLineParse(argc, argv, &cmd);
    // The mount is tested after the whole parse, so only the volume named last counts: "-v
    // /volume1 -r /volume2" tests /volume2 and reports 'r'. Without either option the default
    // volume is not tested here.
    if (parsed == UPDT_PARSE_DONE && cmd.chVolumeOption != 0 &&
        !UPDTVolumeMounted(cmd.szVolumeArg)) {
        cmd.chBadOption = cmd.chVolumeOption;
        parsed = UPDT_PARSE_BAD_VOLUME;
    }
    // Options that act at once leave here, before the installer is detected and the NCQ script can
    // run.
    if (parsed != UPDT_PARSE_DONE) {
        return UPDTImmediateRun(parsed, &cmd);
    }
    // Must be settled before the mode is chosen, since the same options lead to different modes in
    // the installer.
    if (access(UPDT_INITRD, F_OK) != 0) {
        isInstallerMode = 1;
        DisableNcq();
    }
    return UPDTModeRun(UPDTModeChoose(&cmd, isInstallerMode), argv[0], &cmd);
}
