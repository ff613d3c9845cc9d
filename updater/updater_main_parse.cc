// Option parsing and the options that act at once.
#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "core/vlibc_str.h"
#include "updater/updater_bios.h"
#include "updater/updater_factory.h"
#include "updater/updater_main.h"
#include "updater/updater_settings.h"
#include "updater/updater_util.h"

// The order here is the print order. An entry dropped without lowering UPDT_USAGE_LINES would
// leave a null pointer for UPDTUsagePrint to print.
const char *const g_rgszUpdtUsage[UPDT_USAGE_LINES] = {
    "updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]",
    " -g: for group update",
    " -v: specify an avaible volume for upgrade task.",
    " -x: decompress hda1.tgz to VemoUpgrade.tar, default to mv hda1.tgz to VemoUpgrade.tar.gz",
    " -d: specify an upd@ter path and check version of system on disk.",
    " -a: check the recover patch is available or not.",
    " -k: execute pre/post hook",
    " -f: update factory partition.",
    " -b: update bios.",
};

namespace {

template <size_t N>
void CopyCut(char (&dest)[N], const char *src)
{
    // The template takes the size from the array itself, so a longer text is cut to N - 1
    // characters: the 32-byte szRecoverRoot keeps 31. Null is replaced because "%s" must not
    // receive it.
    snprintf(dest, N, "%s", src != nullptr ? src : "");
}

// Takes the upgrade volume of "-v" or "-r": false for one that names no
// volume or does not fit, so that nothing is written elsewhere.
bool VolumeTake(char option, const char *szVolume, UPDT_CMDLINE *pCmd)
{
    // Tested before anything is stored, so a refused volume leaves the earlier settings as they
    // were. Whether it is mounted is tested later, in UPDTMain.
    if (!UPDTVolumeArgValid(szVolume)) {
        pCmd->chBadOption = option;
        return false;
    }
    CopyCut(szUpdateVolume, szVolume);
    // A second copy is kept because a later "-g" or "-d" can overwrite szUpdateVolume, while the
    // mount test needs the volume that was named.
    CopyCut(pCmd->szVolumeArg, szVolume);
    pCmd->chVolumeOption = option;
    return true;
}

} // namespace

UPDT_PARSE_RESULT UPDTCmdLineParse(int argc, char **argv, UPDT_CMDLINE *pCmd)
{
    // "-b" and "-f" take their folder from the second word as it was typed;
    // the parser may reorder the vector while it works.
    const char *szSecondWord = argc > 2 ? argv[2] : nullptr;
    optind = 0; // a full restart of the parser
    int c;
    while ((c = getopt(argc, argv, UPDT_OPTSTRING)) != -1) {
        switch (c) {
            case 'h': return UPDT_PARSE_HELP;
            case 'g':
                isGroupUpdate = 1;
                // Word order matters on such a system: "-v /volume2 -g" ends with /tmp, "-g -v
                // /volume2" with /volume2.
                if (isEmmcBoot) {
                    CopyCut(szUpdateVolume, "/tmp");
                }
                break;
            case 'x': pCmd->run.isExtract = 1; break;
            case 's': pCmd->run.isStageS = 1; break;
            case 'p':
                pCmd->isPrecheck = 1;
                CopyCut(szProgramPath, argv[0]);
                break;
            case 'v':
                if (!VolumeTake('v', optarg, pCmd)) {
                    return UPDT_PARSE_BAD_VOLUME;
                }
                break;
            case 'i': pCmd->run.isKeepMigration = 1; break;
            case 'r':
                pCmd->run.isSmallUpdate = 1;
                if (!VolumeTake('r', optarg, pCmd)) {
                    return UPDT_PARSE_BAD_VOLUME;
                }
                break;
            case 'd':
                pCmd->isVersionCheck = 1;
                // chVolumeOption stays untouched, so this folder does not go through the mount
                // test. VersionCompare reads the copy in szPatchDir.
                CopyCut(szUpdateVolume, optarg);
                CopyCut(pCmd->szPatchDir, optarg);
                break;
            case 'a':
                pCmd->isRecoverCheck = 1;
                CopyCut(pCmd->szRecoverRoot, optarg);
                break;
            // The folder comes from argv[2], not optarg, so the option must be the first word and
            // its folder a separate one, as in "updater -f DIR". Words after it are not parsed.
            case 'f': CopyCut(szUpdaterDir, szSecondWord); return UPDT_PARSE_FACTORY;
            case 'b': CopyCut(szUpdaterDir, szSecondWord); return UPDT_PARSE_BIOS;
            case 'k':
                if (strcmp(optarg, "pre") == 0) {
                    pCmd->isHookPre = 1;
                } else if (strcmp(optarg, "post") == 0) {
                    pCmd->isHookPost = 1;
                } else {
                    return UPDT_PARSE_BAD_HOOK;
                }
                break;
            case 'l':
                // An empty argument keeps the language set so far, "enu" by default.
                if (optarg[0] != '\0') {
                    CopyCut(szLanguage, optarg);
                }
                break;
            // getopt returns '?' for an unlisted letter and for a missing argument alike, so the
            // message shows that character instead of the letter typed.
            default: pCmd->chBadOption = static_cast<char>(c); return UPDT_PARSE_BAD_OPTION;
        }
    }
    // A command line without options also ends here, and UPDTModeChoose then picks the upgrade.
    // Words left over that are not options are ignored.
    return UPDT_PARSE_DONE;
}

void UPDTUsagePrint()
{
    VLIBCBuildBannerPrint();
    for (const char *szLine : g_rgszUpdtUsage) {
        printf("%s\n", szLine);
    }
}

namespace {

// Enters the updater folder of "-b" and "-f": true, or false after logging.
bool EnterUpdaterDir()
{
    if (chdir(szUpdaterDir) != 0) {
        // Saved at once, because the calls that follow may change errno.
        int err = errno;
        VLIBC_LOG(LOG_ERR, UPDT_TXT_CHDIR_FAILED, err, strerror(err));
        return false;
    }
    return true;
}

} // namespace

int UPDTImmediateRun(UPDT_PARSE_RESULT result, const UPDT_CMDLINE *pCmd)
{
    switch (result) {
        case UPDT_PARSE_HELP: UPDTUsagePrint(); return 0;
        case UPDT_PARSE_BIOS:
            if (!EnterUpdaterDir()) {
                return 3;
            }
            // Only -1 counts as a failure; any other result exits with 0.
            if (UPDTBiosUpdate() == -1) {
                VLIBC_LOG(LOG_ERR, UPDT_TXT_BIOS_FAILED);
                return 21;
            }
            return 0;
        case UPDT_PARSE_FACTORY: {
            if (!EnterUpdaterDir()) {
                return 3;
            }
            int stopAtFlash = 0; // only the upgrade run looks at it
            return VEMOFactoryUpdatePatch(&stopAtFlash);
        }
        case UPDT_PARSE_BAD_HOOK:
            VLIBC_LOG(LOG_ERR, UPDT_TXT_BAD_HOOK);
            // The three refusals of a command line also record -21 as progress, which the "-b" and
            // "-f" branches do not do here.
            UPDTProgressSet('A', -21);
            return -1;
        case UPDT_PARSE_BAD_OPTION:
            VLIBC_LOG(LOG_ERR, UPDT_TXT_BAD_OPTION, pCmd->chBadOption);
            UPDTProgressSet('A', -21);
            return -1;
        case UPDT_PARSE_BAD_VOLUME:
            VLIBC_LOG(LOG_ERR, UPDT_TXT_BAD_VOLUME, pCmd->chBadOption);
            UPDTProgressSet('A', -21);
            return -1;
        // UPDTMain does not pass this value; a finished parse goes on to UPDTModeRun.
        case UPDT_PARSE_DONE: break;
    }
    return 0;
}
