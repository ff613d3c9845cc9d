// The command line of `updater`: option parsing, the options that act at
// once, and the choice of what the process does in the installed system or
// in the installer ramdisk. `main` only calls UPDTMain.
#pragma once

#include "updater/updater_paths.h"
#include "updater/updater_run.h"

#define UPDT_OPTSTRING "hgxspv:ir:d:a:f:b:k:l:"

// Presence of this file tells the installed system from the installer ramdisk.
#define UPDT_INITRD "/initrd"
// Run from the installer ramdisk before anything else when it exists.
#define UPDT_DISABLE_NCQ_SCRIPT "/usr/vemo/etc/rc.d/J30DisableNCQ.sh"

// The program's texts (log lines carry the "%s:%d " prefix in front).
#define UPDT_TXT_START_SYSLOG "Start of the updater..."
#define UPDT_TXT_START_LOG "Start of the update..."
#define UPDT_TXT_BAD_OPTION "updater: invalid option [%c]"
#define UPDT_TXT_BAD_VOLUME "updater: invalid volume for -%c"
#define UPDT_TXT_BAD_HOOK "updater: invalid option for -k [pre/post]"
#define UPDT_TXT_CHDIR_FAILED "fail to chdir, errno = %d, %s"
#define UPDT_TXT_BIOS_FAILED "fail to upgrade BIOS"
#define UPDT_TXT_NCQ_DONE "Disable NCQ done"
#define UPDT_TXT_BAD_PARAMS "Bad parameters: is network install: %d"
#define UPDT_TXT_MOUNT_ROOT_FAILED "fail to mount root partition at %s"
#define UPDT_TXT_RECOVER_FAILED "fail to verify recover patch at %s"

// The usage lines printed by "-h" after the build banner, in order.
enum {
    UPDT_USAGE_LINES = 9
};
extern const char *const g_rgszUpdtUsage[UPDT_USAGE_LINES];

// What the command line asked for beyond the run settings of
// updater/updater_settings.h (which the parser fills in directly).
typedef struct _tag_UPDT_CMDLINE {
    UPDT_RUN_OPTS run;      // "-r", "-s", "-i", "-x" and the boot-partition switch
    int isPrecheck;         // "-p"
    int isHookPre;          // "-k pre"
    int isHookPost;         // "-k post"
    int isVersionCheck;     // "-d"
    char szPatchDir[1024];  // the "-d" folder, whole
    int isRecoverCheck;     // "-a"
    char szRecoverRoot[32]; // the "-a" root mount point
    char chBadOption;       // what the parser returned for a bad option
    char chVolumeOption;    // 'v' or 'r' when one of them named the volume last
    char szVolumeArg[32];   // the volume it named
} UPDT_CMDLINE;

// How the parse ended: all words parsed, or an option that acts at once.
typedef enum _tag_UPDT_PARSE_RESULT {
    UPDT_PARSE_DONE = 0,
    UPDT_PARSE_HELP,       // "-h"
    UPDT_PARSE_BIOS,       // "-b": szUpdaterDir holds the second word
    UPDT_PARSE_FACTORY,    // "-f": szUpdaterDir holds the second word
    UPDT_PARSE_BAD_HOOK,   // "-k" with a word other than "pre" and "post"
    UPDT_PARSE_BAD_OPTION, // unlisted letter or missing argument
    UPDT_PARSE_BAD_VOLUME, // "-v" or "-r" names no mounted volume (chBadOption says which)
} UPDT_PARSE_RESULT;

// What the process does once the words are parsed.
typedef enum _tag_UPDT_MODE {
    UPDT_MODE_UPGRADE = 0,
    UPDT_MODE_VERSION_CHECK,  // "-d" in the installer ramdisk
    UPDT_MODE_REFUSE_VERSION, // "-d" in the installed system
    UPDT_MODE_RECOVER_CHECK,  // "-a"
    UPDT_MODE_PRECHECK,       // "-p", installed system
    UPDT_MODE_HOOK_PRE,       // "-k pre", installed system
    UPDT_MODE_HOOK_POST,      // "-k post", installed system
} UPDT_MODE;

// Parses the words in order into *pCmd and the run settings; stops at the
// first option that acts at once. The caller has set the defaults.
UPDT_PARSE_RESULT UPDTCmdLineParse(int argc, char **argv, UPDT_CMDLINE *pCmd);
// Carries out an option that acts at once; returns the exit code.
int UPDTImmediateRun(UPDT_PARSE_RESULT result, const UPDT_CMDLINE *pCmd);
// Prints the build banner and the usage lines.
void UPDTUsagePrint();
// The mode the parsed command line asks for, in the installer ramdisk
// (isInstaller 1) or in the installed system.
UPDT_MODE UPDTModeChoose(const UPDT_CMDLINE *pCmd, int isInstaller);
// Runs a mode; returns the exit code.
int UPDTModeRun(UPDT_MODE mode, const char *szArgv0, const UPDT_CMDLINE *pCmd);
// The whole program: start-up, parsing, dispatch. Returns the exit code.
int UPDTMain(int argc, char **argv);
