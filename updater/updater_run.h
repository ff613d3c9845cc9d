// The upgrade run: what `main` does when no other request was made. It
// analyses the patch, prepares a virtual-machine cluster, runs the flash
// stage, copies the patch and its system archive into place, runs the
// post-action and reports through the progress file, the update log and the
// exit code.
#pragma once

#include "updater/updater_run_end.h"

// Local switches of `main` that the run reads.
typedef struct _tag_UPDT_RUN_OPTS {
    int isSmallUpdate;   // "-r"
    int isStageS;        // "-s": the finished run writes stage S instead of R
    int isKeepMigration; // "-i": a small update still makes the migration copy
    int isExtract;       // "-x": unpack the system archive instead of moving it
    int bootPartSwitch;  // the answer of VEMOBootInstallFlagSupported
} UPDT_RUN_OPTS;

// Runs the upgrade; szArgv0 is the first word of the command line. Returns
// the exit code of the run.
int UPDTUpgradeRun(const char *szArgv0, const UPDT_RUN_OPTS *pOpts);
