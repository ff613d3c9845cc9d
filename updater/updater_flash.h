// Flash stage of the upgrade run: boot images onto the boot partition (or
// the eMMC boot storage) with backup, install, verification retries, then the
// factory partition and the BIOS. The run calls it unless the updater folder
// holds "noflashupdate" and finishes according to the ending handed back.
#pragma once

#include "updater/updater_bootpatch.h"
#include "updater/updater_run_end.h"

// The stage's inputs and what it hands back to the run.
struct UPDT_FLASH_STAGE {
    int smallUpdate;    // in: small update ("-r"): install once, no verification
    int bootPartSwitch; // in: the answer of VEMOBootInstallFlagSupported
    UPDT_RUN_END *pEnd; // in: the run's ending record, filled when the stage fails
    PATCH_INFO rgBootTable[BOOT_PATCH_COUNT]; // out: boot-partition working table,
    int cBootTable;                           // count 0 unless that variant ran
    PATCH_INFO rgEmmcTable[BOOT_PATCH_COUNT]; // out: eMMC working table
    int cEmmcTable;
};

// Runs the stage. It takes the working folder again (UPDTRunFolderTake:
// the newly opened "." replaces the run's remembered folder). Returns
// UPDT_RUN_SUCCESS when the run goes on with the copy stage; any other
// ending is recorded in pStage->pEnd with the exit code and the stage letter ('A'
// or 'P'). UPDT_RUN_ROLLBACK restores from rgBootTable; UPDT_RUN_STOP is
// the factory step's request to stop (no rollback, the backup folder stays).
UPDT_RUN_ENDING UPDTFlashStage(UPDT_FLASH_STAGE *pStage);
