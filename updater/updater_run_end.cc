// The endings of the upgrade run: rollback, removal of the backup folder,
// return to the remembered folder, then the failure tail and the final
// record.
#include <unistd.h>

#include "core/vlibc_err.h"
#include "updater/updater_run_end.h"

namespace {

// Returns to the remembered folder, then the failure tail (for a non-zero
// code) and the final record.
int ReturnAndFinish(UPDT_RUN_END *pEnd, const UPDT_RUN_END_OPS *pOps)
{
    if (pOps->pfnReturnToFolder(pEnd->fdCwd) != 0) {
        pEnd->exitCode = UPDT_EXIT_CWD_RETURN;
    }
    if (pEnd->fdCwd >= 0) {
        close(pEnd->fdCwd);
        pEnd->fdCwd = -1;
    }
    if (pEnd->exitCode != 0) {
        pOps->pfnFailureTail(pEnd->exitCode);
    }
    pOps->pfnFinalRecord(pEnd->stage, pEnd->exitCode);
    return pEnd->exitCode;
}

// Restores the images from the backup folder and the boot loader kept for
// the factory partition, each read back from the disk. False when the boot
// partition cannot be mounted, an image is not restored or the factory
// partition's restore fails: the run then ends plainly and keeps the
// backup folder, so a later run still restores what booted before.
bool Rollback(const UPDT_RUN_END *pEnd, const UPDT_RUN_END_OPS *pOps)
{
    if (pEnd->isSkipFlash || pEnd->isGroupUpdate) {
        return true;
    }
    if (pOps->pfnBootPartLock() != 0) {
        VLIBC_LOG(LOG_ERR, "fail to rollback flash (mount)");
        return false;
    }
    bool restored = pOps->pfnRestoreImages(pEnd->pBootTable, pEnd->cBootTable) == 0;
    if (!restored) {
        VLIBC_LOG(LOG_ERR, "fail to rollback flash (restore)");
    }
    if (pOps->pfnBootPartUnlock() != 0) {
        VLIBC_LOG(LOG_ERR, "fail to rollback flash (unmount)");
    }
    // What the disk kept, not what the page cache holds.
    if (restored) {
        if (pOps->pfnBootPartLock() != 0) {
            VLIBC_LOG(LOG_ERR, "fail to rollback flash (mount)");
            restored = false;
        } else {
            if (pOps->pfnImagesRestoredCheck(pEnd->pBootTable, pEnd->cBootTable) != 0) {
                VLIBC_LOG(LOG_ERR, "fail to rollback flash (restore)");
                restored = false;
            }
            pOps->pfnBootPartUnlock();
        }
    }
    if (pOps->pfnRestoreFactory() != 0) {
        VLIBC_LOG(LOG_ERR, "fail to rollback flash (boot loader)");
        restored = false;
    }
    pOps->pfnRemoveLeftovers();
    return restored;
}

// What the flash stage kept for a rollback goes once the run no longer needs
// it: after success and after a completed rollback. A file kept aside on
// the volume whose partition does not hold it whole keeps the backup
// folder.
void KeptRemove(const UPDT_RUN_END *pEnd, const UPDT_RUN_END_OPS *pOps)
{
    const bool done = pEnd->ending == UPDT_RUN_SUCCESS || !pEnd->isGroupUpdate;
    if (pOps->pfnSettleKept(done ? 1 : 0) != 0) {
        VLIBC_LOG(LOG_ERR, "the backup folder stays: it holds files kept aside");
        return;
    }
    pOps->pfnRemoveBackup();
    if (!pEnd->isSkipFlash && pEnd->cBootTable > 0) {
        pOps->pfnDropFactoryKept();
    }
}

} // namespace

bool UPDTRunFail(UPDT_RUN_END *pEnd, int code, char stage, UPDT_RUN_ENDING ending)
{
    pEnd->exitCode = code;
    pEnd->stage = stage;
    pEnd->ending = ending;
    return false;
}

int UPDTRunEnd(UPDT_RUN_END *pEnd, const UPDT_RUN_END_OPS *pOps)
{
    switch (pEnd->ending) {
        case UPDT_RUN_ROLLBACK:
            if (!Rollback(pEnd, pOps)) {
                return ReturnAndFinish(pEnd, pOps);
            }
            KeptRemove(pEnd, pOps);
            return ReturnAndFinish(pEnd, pOps);
        case UPDT_RUN_SUCCESS: KeptRemove(pEnd, pOps); return ReturnAndFinish(pEnd, pOps);
        case UPDT_RUN_PLAIN:
        case UPDT_RUN_STOP: return ReturnAndFinish(pEnd, pOps);
        case UPDT_RUN_TAIL: break;
    }
    pOps->pfnFailureTail(pEnd->exitCode);
    pOps->pfnFinalRecord(pEnd->stage, pEnd->exitCode);
    return pEnd->exitCode;
}
