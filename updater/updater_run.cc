// The upgrade run, in order: working folder, analysis, cluster preparation,
// patch utility, flash stage, copy stage, post-action; then one of the
// endings.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "boot/vemo_boot.h"
#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_flags.h"
#include "core/vlibc_lock.h"
#include "core/vlibc_proc.h"
#include "updater/updater_archive.h"
#include "updater/updater_bootpatch.h"
#include "updater/updater_factory.h"
#include "updater/updater_flash.h"
#include "updater/updater_run_internal.h"
#include "updater/updater_settings.h"
#include "updater/updater_space.h"
#include "updater/updater_util.h"
#include "updater/updater_version.h"

namespace {

const char kCongratulations[] =
    "Congratulations!! The update has been completed!! Do configupdate when next bootup.";

bool InUpdaterDir(const char *szName, char *szPath, size_t cbPath)
{
    return UPDTPathJoin(szPath, cbPath, szUpdaterDir, szName) && UPDTExists(szPath);
}

// Step 1: remember the current folder and enter the updater folder: the
// folder of the first word of the command line, else the volume's "upd@te".
bool FolderTake(const char *szArgv0, UPDT_RUN_END *pEnd)
{
    int cut = UPDTProgramDirCut(szArgv0, szUpdaterDir, sizeof(szUpdaterDir));
    int len = 0;
    if (cut == 0) {
        len = snprintf(szUpdaterDir, sizeof(szUpdaterDir), "%s/upd@te", szUpdateVolume);
    }
    // A cut name would be some other folder, perhaps a parent of the patch.
    if (cut < 0 || len < 0 || static_cast<size_t>(len) >= sizeof(szUpdaterDir)) {
        VLIBC_LOG(LOG_ERR, "the updater folder name is longer than %zu characters",
                  sizeof(szUpdaterDir) - 1);
        szUpdaterDir[0] = '\0';
        return UPDTRunFail(pEnd, UPDT_EXIT_UPDATER_DIR, 'A', UPDT_RUN_TAIL);
    }
    return UPDTRunFolderTake(pEnd);
}

// A small update checks only that the patch is for this model.
bool SmallUpdateUniqueOk(void)
{
    UPDT_SYS_VERSION sys;
    int err = 0;
    if (UPDTGetSysVersion("/", &sys, &err) != 0) {
        return false;
    }
    char szFile[512];
    if (!UPDTPathJoin(szFile, sizeof(szFile), szUpdaterDir, "VERSION") ||
        !UPDTPatchFileOk(szFile)) {
        VLIBC_LOG(LOG_ERR, "the file [%s] is not exist", szFile);
        return false;
    }
    char szUnique[129] = "";
    if (VLIBCFileGetKeyValue(szFile, "unique", szUnique, sizeof(szUnique), 0) <= 0) {
        VLIBC_LOG(LOG_ERR, "Fail to Read Patch Unique");
        return false;
    }
    if (strncmp(sys.unique, szUnique, 128) != 0) {
        VLIBC_LOG(LOG_ERR, "Org Unique = [%s], New Unique=[%s]", sys.unique, szUnique);
        return false;
    }
    return true;
}

// Step 2.
bool Analyse(const UPDT_RUN_OPTS *pOpts, UPDT_PATCH_VERSION *pPatch, UPDT_RUN_END *pEnd)
{
    if (!pOpts->isSmallUpdate && !isGroupUpdate) {
        int ret = CheckPackageSize(isInstallerMode, pPatch);
        if (ret != 0) {
            VLIBC_LOG(LOG_ERR, "fail to analyze, error = %d, %s", ret, strerror(errno));
            return UPDTRunFail(pEnd, ret, 'A', UPDT_RUN_PLAIN);
        }
    } else if (pOpts->isSmallUpdate && !SmallUpdateUniqueOk()) {
        VLIBC_LOG(LOG_ERR, "fail to analyze smallupdate Unique");
        return UPDTRunFail(pEnd, UPDT_EXIT_OTHER_MODEL, 'A', UPDT_RUN_PLAIN);
    }
    return true;
}

// Step 3.
bool ClusterPrepare(UPDT_RUN_END *pEnd)
{
    if (!UPDTRunKplWanted()) {
        return true;
    }
    int code = UPDTRunKplCode(UPDTRunKplPrepare());
    if (code != 0) {
        VLIBC_LOG(LOG_ERR, "fail to analyze kpl, error = %d", code);
        return UPDTRunFail(pEnd, code, 'A', UPDT_RUN_PLAIN);
    }
    return true;
}

// Step 4: the patch's own utility; its failure is only logged.
void PatchUtilityRun(void)
{
    char szTool[256];
    if (!InUpdaterDir("updater_manutil", szTool, sizeof(szTool))) {
        return;
    }
    VLIBC_LOG(LOG_ERR, "%s exist, execute %s", szTool, szTool);
    if (VLIBCExec(szTool, szUpdaterDir, szUpdateVolume) != 0) {
        VLIBC_LOG(LOG_ERR, "Fail to execute %s", szTool);
    }
}

// Step 5.
bool FlashStage(const UPDT_RUN_OPTS *pOpts, UPDT_FLASH_STAGE *pFlash, UPDT_RUN_END *pEnd)
{
    char szMarker[256];
    if (InUpdaterDir("noflashupdate", szMarker, sizeof(szMarker))) {
        VLIBC_LOG(LOG_ERR, "==== Skip flash update ====");
        pEnd->isSkipFlash = 1;
        return true;
    }
    pFlash->smallUpdate = pOpts->isSmallUpdate;
    pFlash->bootPartSwitch = pOpts->bootPartSwitch;
    pFlash->pEnd = pEnd;
    UPDT_RUN_ENDING ending = UPDTFlashStage(pFlash);
    // What a rollback restores: the boot-partition working table.
    pEnd->pBootTable = pFlash->rgBootTable;
    pEnd->cBootTable = pFlash->cBootTable;
    return ending == UPDT_RUN_SUCCESS;
}

// Step 6.
bool CopyStage(const UPDT_RUN_OPTS *pOpts, UPDT_PATCH_VERSION *pPatch, UPDT_RUN_END *pEnd)
{
    pEnd->stage = 'C';
    UPDTProgressSet('C', 0);
    if (isGroupUpdate || (pOpts->isSmallUpdate && !pOpts->isKeepMigration)) {
        return true;
    }
    if (!VLIBCConfUsbmolde() && UPDTRunMigrationCopy() != 0 && VLIBCConfSupportDualHead()) {
        VLIBC_LOG(LOG_ERR, "Failed to backup image");
        return UPDTRunFail(pEnd, UPDT_EXIT_MIGRATION_COPY, 'C', UPDT_RUN_ROLLBACK);
    }
    if (!pOpts->isSmallUpdate && UPDTPrepareUpgradeArchive(pPatch, pOpts->isExtract) < 0) {
        VLIBC_LOG(LOG_ERR, "Fail to move/extract hda1 and packages!!");
        return UPDTRunFail(pEnd, UPDT_EXIT_ARCHIVE, 'C', UPDT_RUN_ROLLBACK);
    }
    return true;
}

// Step 8.
void PostAction(const UPDT_RUN_OPTS *pOpts, UPDT_RUN_END *pEnd)
{
    if (pOpts->isSmallUpdate) {
        UPDTRunSasToolCopy();
    }
    UPDTProgressSet('C', 100);
    VLIBC_LOG(LOG_ERR, "==== Finish updater post-action ====");
    UPDTRunDatabaseDump();
    pEnd->stage = pOpts->isStageS ? 'S' : 'R';
    UPDTProgressSet(pEnd->stage, 0);
    VLIBC_LOG(LOG_ERR, "%s", kCongratulations);
    UPDTLogAppend(kCongratulations);
}

bool RunSteps(const char *szArgv0, const UPDT_RUN_OPTS *pOpts, UPDT_FLASH_STAGE *pFlash,
              UPDT_RUN_END *pEnd)
{
    UPDT_PATCH_VERSION patch = {};
    if (!FolderTake(szArgv0, pEnd) || !Analyse(pOpts, &patch, pEnd) || !ClusterPrepare(pEnd)) {
        return false;
    }
    PatchUtilityRun();
    if (!FlashStage(pOpts, pFlash, pEnd) || !CopyStage(pOpts, &patch, pEnd)) {
        return false;
    }
    if (!isGroupUpdate) {
        UPDTRunFirmwareDownload();
    }
    PostAction(pOpts, pEnd);
    return true;
}

void LeftoversRemove(void) { UPDTRemoveUpgradeLeftovers(); }

void BackupRemove(void)
{
    char szBackup[4096];
    snprintf(szBackup, sizeof(szBackup), "%s/%s", szUpdateVolume, BOOT_PATCH_BACKUP_DIR);
    int ret = VLIBCExec("/bin/rm", "-rf", szBackup);
    if (ret != 0) {
        VLIBC_LOG(LOG_ERR, "fail to remove %s [%d]", szBackup, ret);
    }
    // A backup whose removal a power cut loses would later be restored
    // over the boot set of the system this run installed.
    UPDTFsSync(szUpdateVolume);
}

int FolderReturn(int fd) { return fchdir(fd); }

int KeptSettle(int isDone)
{
    const UPDT_ASIDE_SETTLE how = isDone ? UPDT_ASIDE_DONE : UPDT_ASIDE_MEND;
    const int factory = VEMOFactoryAsideSettle(how);
    const int boot = VEMOBootAsideSettle(how);
    return factory < 0 || boot < 0 ? -1 : factory | boot;
}

const UPDT_RUN_END_OPS kOps = {
    .pfnBootPartLock = VEMOBootPartLock,
    .pfnRestoreImages = VEMOBootRestorePatch,
    .pfnRestoreFactory = VEMOFactoryRestoreKept,
    .pfnBootPartUnlock = VEMOBootPartUnlock,
    .pfnImagesRestoredCheck = VEMOBootRestoredCheck,
    .pfnSettleKept = KeptSettle,
    .pfnRemoveLeftovers = LeftoversRemove,
    .pfnRemoveBackup = BackupRemove,
    .pfnDropFactoryKept = VEMOFactoryDropKept,
    .pfnReturnToFolder = FolderReturn,
    .pfnFailureTail = UPDTRunFailureTail,
    .pfnFinalRecord = UPDTRunFinalRecord,
};

} // namespace

int UPDTUpgradeRun(const char *szArgv0, const UPDT_RUN_OPTS *pOpts)
{
    // One run at a time: a second run would restore its own backup between
    // the install and the verification of the first.
    int fdLock = -1;
    if (!VLIBCFileLockTimeByFile(UPDT_RUN_LOCK, 1, 0, &fdLock)) {
        if (fdLock >= 0) {
            close(fdLock);
            fdLock = -1;
        }
        if (VLIBCErrGet() == VLIBC_ERR_LOCK) {
            VLIBC_LOG(LOG_ERR, "another upgrade run holds %s, stop", UPDT_RUN_LOCK);
            return UPDT_EXIT_RUN_BUSY;
        }
        // A system without the folder (an installer ramdisk, say) runs one
        // updater anyway.
        VLIBC_LOG(LOG_ERR, "cannot open %s [0x%04X], run without it", UPDT_RUN_LOCK, VLIBCErrGet());
    }
    // No other run is alive now: a boot partition still mounted was left by
    // one that was stopped.
    VEMOBootStaleMountRelease();
    UPDT_RUN_END end = {.ending = UPDT_RUN_SUCCESS,
                        .exitCode = UPDT_EXIT_OK,
                        .stage = 'A',
                        .fdCwd = -1,
                        .isSkipFlash = 0,
                        .isGroupUpdate = isGroupUpdate,
                        .pBootTable = nullptr,
                        .cBootTable = 0};
    UPDT_FLASH_STAGE flash = {};
    RunSteps(szArgv0 ? szArgv0 : "", pOpts, &flash, &end);
    int code = UPDTRunEnd(&end, &kOps);
    if (fdLock >= 0) {
        VLIBCFileUnlockByFile(fdLock);
    }
    return code;
}
