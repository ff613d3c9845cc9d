// Version records of the installed system and of a patch, and the rule
// that decides whether the patch may be installed over the system.
//
// The functions return 0 or -1; on -1 the cause is one of the UPDT_ERR_*
// codes below in the caller's error-code variable, and the caller makes it
// the exit code of the run.
#pragma once

#include <stdint.h>

enum {
    UPDT_ERR_SYS_VERSION = 6,   // installed version file unreadable
    UPDT_ERR_PATCH_VERSION = 7, // patch VERSION missing, unreadable or malformed
    UPDT_ERR_SYS_UNIQUE = 8,    // installed capability file has no "unique"
    UPDT_ERR_PATCH_UNIQUE = 9,  // patch VERSION has no "unique"
    UPDT_ERR_NOT_NEWER = 10,    // the patch build is not newer
    UPDT_ERR_MAJOR = 13,        // a major version under 2
    UPDT_ERR_INTERMEDIATE = 20, // an intermediate upgrade is needed first
};

// The installed system ("/etc.defaults/VERSION" and
// "/etc.defaults/vemoinfo.conf" under a root path).
typedef struct _tag_UPDT_SYS_VERSION {
    int majorVersion;
    int minorVersion;
    int version; // majorVersion * 100 + minorVersion % 100
    int buildNumber;
    int buildPhase;
    char productVersion[33];
    char unique[129]; // the model identity
    char osName[9];   // "VXR" when the key is missing
} UPDT_SYS_VERSION;

// A patch ("VERSION" in the patch folder). The four sizes are in KiB.
typedef struct _tag_UPDT_PATCH_VERSION {
    char unique[129]; // the model the patch is for
    char productVersion[33];
    int majorVersion;
    int minorVersion;
    int buildPhase;
    int buildNumber;
    int version; // majorVersion * 100 + minorVersion % 100
    int64_t extractSize;
    int64_t packageExtractSize;
    int64_t indexdbExtractSize;
    int64_t vemohdpackImgExtractSize;
} UPDT_PATCH_VERSION;

// Reads the installed version record under szRoot ("/" or "/tmpRoot").
int UPDTGetSysVersion(const char *szRoot, UPDT_SYS_VERSION *pSys, int *pErr);
// Reads the version record of the patch in szPatchDir.
int UPDTGetPatchVersion(const char *szPatchDir, UPDT_PATCH_VERSION *pPatch, int *pErr);
// 0 when the patch may be installed over the system, -1 when refused. An
// intermediate upgrade writes its reason as "extramsg" into
// "/tmp/update.message"; an allowed upgrade appends a line to the update log.
int UPDTCheckUpgradePath(const UPDT_SYS_VERSION *pSys, const UPDT_PATCH_VERSION *pPatch,
                         int isInstaller, int isSameBuild, int *pErr);
// 1 when szPath is a non-empty regular file of its own (no link), readable
// by its owner: what a patch's VERSION must be.
int UPDTPatchFileOk(const char *szPath);
// Compares two dotted build-phase texts ("1.beta", "2.rc.1"): 1, 0 or -1.
int UPDTParseBuildPhase(const char *szA, const char *szB);
