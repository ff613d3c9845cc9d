// Flash stage of the upgrade run: boot images onto the boot partition (or
// the eMMC boot storage) with backup, install, verification retries, then the
// factory partition and the BIOS. The run calls it unless the updater folder
// holds "noflashupdate" and finishes according to the ending handed back.
#pragma once

#include "updater/updater_bootpatch.h"

// How the run ends after the stage.
enum UPDT_FLASH_ENDING {
    UPDT_FLASH_CONTINUE = 0, // stage done: go on with the copy stage
    UPDT_FLASH_PLAIN_END,    // return to the remembered folder, then the failure tail
    UPDT_FLASH_ROLLBACK,     // the rollback step (restore from rgBootTable), then its ending
    UPDT_FLASH_TAIL,         // the failure tail without returning to the folder
    UPDT_FLASH_STOP,         // the factory step asked to stop: return to the remembered
                             // folder, then the failure tail (code != 0) or the final
                             // record (code 0); no rollback, the backup folder stays
};

// The stage's inputs and what it hands back to the run.
struct UPDT_FLASH_STAGE {
    int smallUpdate;    // in: small update ("-r"): install once, no verification
    int bootPartSwitch; // in: the answer of VEMOBootInstallFlagSupported
    int fdCwd;          // in/out: the remembered folder; the stage takes the working
                        // folder again and replaces it (the old descriptor is closed)
    PATCH_INFO rgBootTable[BOOT_PATCH_COUNT]; // out: boot-partition working table,
    int cBootTable;                           // count 0 unless that variant ran
    PATCH_INFO rgEmmcTable[BOOT_PATCH_COUNT]; // out: eMMC working table
    int cEmmcTable;
    int code;   // out: exit code of the run (0 with UPDT_FLASH_CONTINUE)
    char stage; // out: stage letter of the final record ('A' or 'P')
};

// Runs the stage; returns its ending and fills pStage->code and ->stage.
UPDT_FLASH_ENDING UPDTFlashStage(UPDT_FLASH_STAGE *pStage);
