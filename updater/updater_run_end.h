// How an upgrade run ends: the exit codes of the updater, the endings that
// the run and its flash stage choose from, and the record the endings work
// on.
#pragma once

// Exit codes of the updater. The patch-version causes (7, 10, 13, 20) are
// the UPDT_ERR_* values of updater/updater_version.h, handed on as they are.
enum {
    UPDT_EXIT_OK = 0,
    UPDT_EXIT_BAD_REQUEST = -1,  // bad option or parameters, failed recovery check
    UPDT_EXIT_CWD_OPEN = 1,      // the current folder cannot be opened
    UPDT_EXIT_CWD_RETURN = 2,    // it cannot be re-entered at the end
    UPDT_EXIT_UPDATER_DIR = 3,   // the updater folder cannot be entered (or its name is too long)
    UPDT_EXIT_RUN_BUSY = 4,      // another upgrade run holds the run lock
    UPDT_EXIT_ROOT_MOUNT = 5,    // the system partition cannot be mounted
    UPDT_EXIT_OTHER_MODEL = 12,  // the patch is for another model
    UPDT_EXIT_IMAGE_BACKUP = 15, // boot image backup
    UPDT_EXIT_NO_SPACE = 16,     // too little space
    UPDT_EXIT_IMAGE_INSTALL = 16,
    UPDT_EXIT_SETUP = 19,          // boot-loader script or patch set-up
    UPDT_EXIT_FLASH = 21,          // obsolete files, boot-partition mount, verification,
                                   // factory partition or BIOS
    UPDT_EXIT_ARCHIVE = 26,        // archive move or unpack
    UPDT_EXIT_KPL_BUSY = 56,       // the cluster preparation answered 2
    UPDT_EXIT_KPL_FAILED = 57,     // it failed otherwise
    UPDT_EXIT_KPL_REFUSED = 58,    // it answered 3
    UPDT_EXIT_MIGRATION_COPY = 61, // the migration copy failed on a dual-head system
};

// How a run ends once a step has decided its exit code and stage. The flash
// stage hands back the same endings; UPDT_RUN_SUCCESS from it means the run
// goes on.
typedef enum _tag_UPDT_RUN_ENDING {
    UPDT_RUN_SUCCESS = 0, // removal of the backup folder, return to the folder, final record
    UPDT_RUN_PLAIN,       // return to the remembered folder, failure tail
    UPDT_RUN_ROLLBACK,    // restore the images from the backup, then as success
    UPDT_RUN_TAIL,        // failure tail without returning to the folder
    UPDT_RUN_STOP,        // return to the folder, then the failure tail (code != 0)
                          // or the final record (code 0); the backup folder stays
} UPDT_RUN_ENDING;

struct PATCH_INFO;

// What the endings need to know of the run.
typedef struct _tag_UPDT_RUN_END {
    UPDT_RUN_ENDING ending;
    int exitCode;
    char stage;      // 'A', 'P', 'C', 'R' or 'S'
    int fdCwd;       // the remembered folder; -1 when none was opened
    int isSkipFlash; // the updater folder holds "noflashupdate"
    int isGroupUpdate;
    PATCH_INFO *pBootTable; // the images a rollback restores (the flash stage's
    int cBootTable;         // boot-partition working table); count 0: none
} UPDT_RUN_END;

// The actions the endings take; the run passes the real ones, a test its
// own recorders.
typedef struct _tag_UPDT_RUN_END_OPS {
    int (*pfnBootPartLock)(void);                           // 0 or -1
    int (*pfnRestoreImages)(PATCH_INFO *pTable, int count); // from the backup folder; 0 or -1
    int (*pfnRestoreFactory)(void);                         // the kept boot loader; 0 or -1
    int (*pfnBootPartUnlock)(void);                         // 0 or -1
    // The boot partition, mounted again, holds the backup's images; 0 or -1.
    int (*pfnImagesRestoredCheck)(const PATCH_INFO *pTable, int count);
    // Settles the files kept aside on the volume: each copy goes once its
    // file is whole on its partition, a missing one written back first
    // (isDone: the run's own files are whole). 0 when none stays.
    int (*pfnSettleKept)(int isDone);
    void (*pfnRemoveLeftovers)(void); // the volume's upgrade files
    void (*pfnRemoveBackup)(void);    // the backup folder "vemob@ckup"
    int (*pfnDropFactoryKept)(void);  // the boot loader kept on the factory partition
    int (*pfnReturnToFolder)(int fd); // fchdir: 0 or -1
    void (*pfnFailureTail)(int exitCode);
    void (*pfnFinalRecord)(char stage, int exitCode);
} UPDT_RUN_END_OPS;

// Records the ending of a failed step: its exit code, its stage letter and
// how the run ends. Returns false, for the step to hand on.
bool UPDTRunFail(UPDT_RUN_END *pEnd, int code, char stage, UPDT_RUN_ENDING ending);

// Opens "." as the remembered folder (closing one held before) and enters
// the updater folder, kept as an absolute path from then on. False with
// the ending recorded: UPDT_EXIT_CWD_OPEN and a tail when "." cannot be
// opened, UPDT_EXIT_UPDATER_DIR and a plain end when the folder cannot be
// entered.
bool UPDTRunFolderTake(UPDT_RUN_END *pEnd);

// Finishes the run as pEnd says and returns its exit code.
int UPDTRunEnd(UPDT_RUN_END *pEnd, const UPDT_RUN_END_OPS *pOps);
