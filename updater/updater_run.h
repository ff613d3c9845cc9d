// The upgrade run: what `main` does when no other request was made. It
// analyses the patch, prepares a virtual-machine cluster, runs the flash
// stage, copies the patch and its system archive into place, runs the
// post-action and reports through the progress file, the update log and the
// exit code.
#pragma once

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

// How a run ends once a step has decided its exit code and stage.
typedef enum _tag_UPDT_RUN_ENDING {
    UPDT_RUN_SUCCESS = 0, // removal of the backup folder, return to the folder, final record
    UPDT_RUN_PLAIN,       // return to the remembered folder, failure tail
    UPDT_RUN_ROLLBACK,    // restore the images from the backup, then as success
    UPDT_RUN_TAIL,        // failure tail without returning to the folder
    UPDT_RUN_STOP,        // return to the folder, then the failure tail (code != 0)
                          // or the final record (code 0); the backup folder stays
} UPDT_RUN_ENDING;

// What the endings need to know of the run.
typedef struct _tag_UPDT_RUN_END {
    UPDT_RUN_ENDING ending;
    int exitCode;
    char stage;      // 'A', 'P', 'C', 'R' or 'S'
    int fdCwd;       // the remembered folder; -1 when none was opened
    int isSkipFlash; // the updater folder holds "noflashupdate"
    int isGroupUpdate;
} UPDT_RUN_END;

// The actions the endings take; the run passes the real ones, a test its
// own recorders.
typedef struct _tag_UPDT_RUN_END_OPS {
    int (*pfnBootPartLock)(void);     // 0 or -1
    int (*pfnRestoreImages)(void);    // restore from the backup folder; 0 or -1
    int (*pfnBootPartUnlock)(void);   // 0 or -1
    void (*pfnRemoveLeftovers)(void); // the volume's upgrade files
    void (*pfnRemoveBackup)(void);    // the backup folder "vemob@ckup"
    int (*pfnReturnToFolder)(int fd); // fchdir: 0 or -1
    void (*pfnFailureTail)(int exitCode);
    void (*pfnFinalRecord)(char stage, int exitCode);
} UPDT_RUN_END_OPS;

// Finishes the run as pEnd says and returns its exit code.
int UPDTRunEnd(UPDT_RUN_END *pEnd, const UPDT_RUN_END_OPS *pOps);
