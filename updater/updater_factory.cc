// Factory partition: the boot loader "EFI/boot/VemoBootLoader.efi", its
// manifest and the version file "GRUB_VER".
#include "updater/updater_factory.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "boot/vemo_boot.h"
#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_proc.h"
#include "lib/cksum/vemo_cksum.h"
#include "updater/updater_bootpatch.h"
#include "updater/updater_paths.h"
#include "updater/updater_settings.h"

#define FACTORY_MOUNT VEMO_BOOT_MOUNT_POINT
#define FACTORY_EFI_DIR "EFI/boot/"
#define FACTORY_LOADER "VemoBootLoader.efi"
#define FACTORY_OLD_LOADER "grub.oldmodel"
#define FACTORY_VERSION_FILE "GRUB_VER"
#define FACTORY_VERSION_KEY "GRUB_VERSION"
#define FACTORY_SCRATCH "/tmp/" VEMO_CKSUM_MANIFEST ".boot1"
#define FACTORY_ATTEMPTS 5

namespace {

// What the hardware version decides: the loader file of the patch and the
// installed build below which the loader is always written.
struct LoaderRule {
    const char *szFile;
    int buildThreshold;
    bool oldModel;
};

LoaderRule RuleForModel(const char *szHwVersion)
{
    if (strcmp(szHwVersion, "KT473+") == 0 || strcmp(szHwVersion, "KU75279hx+") == 0) {
        return {FACTORY_OLD_LOADER, 7173, true};
    }
    return {FACTORY_LOADER, 5566, false};
}

// The hardware version without its line end (the text keeps its newline
// when it holds no "-j").
int HwVersionRead(char *szVersion, int cbVersion)
{
    if (VEMOHWVersionGet(szVersion, cbVersion) != 0) {
        return -1;
    }
    szVersion[strcspn(szVersion, "\r\n")] = '\0';
    return 0;
}

// A version number of a GRUB_VER file, `invalid` when unreadable or outside
// 1..99.
int VersionRead(const char *szFile, int invalid)
{
    char szValue[32];
    if (VLIBCFileGetKeyValue(szFile, FACTORY_VERSION_KEY, szValue, sizeof(szValue), 0) <= 0) {
        return invalid;
    }
    int version = atoi(szValue);
    return version >= 1 && version <= 99 ? version : invalid;
}

// The version of the loader on the factory partition (9999 when unknown).
int InstalledVersionRead()
{
    if (VEMOBootFactoryPartLock() != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to mount factory partition");
        return 9999;
    }
    const char *szOld = FACTORY_MOUNT "/" FACTORY_VERSION_FILE;
    int version = 9999;
    bool readable = true;
    if (access(szOld, F_OK) != 0) {
        VLIBC_LOG(LOG_ERR, "GRUB version file %s does not exist", szOld);
        if (access(FACTORY_VERSION_FILE, F_OK) != 0) {
            VLIBC_LOG(LOG_ERR, "new GRUB version file does not exist");
            readable = false;
        } else {
            // The patch's file is then the installed one: versions compare equal.
            VLIBCExecl("/bin/cp", VLIBC_PROC_KEEP_DIR, "-af", FACTORY_VERSION_FILE, szOld, NULL);
        }
    }
    if (readable) {
        char szValue[32];
        if (VLIBCFileGetKeyValue(szOld, FACTORY_VERSION_KEY, szValue, sizeof(szValue), 0) <= 0) {
            VLIBC_LOG(LOG_ERR, "Failed to get old GRUB version");
        } else {
            version = VersionRead(szOld, 9999);
        }
    }
    if (VEMOBootFactoryPartUnlock() != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to unlock factory partition");
    }
    return version;
}

int LineCopy(const char *szLine, void *pCtx)
{
    return fputs(szLine, static_cast<FILE *>(pCtx)) == EOF ? -1 : 0;
}

// The patch's manifest lines of the loader file into the scratch file.
int LoaderManifestLinesWrite(const char *szLoader)
{
    FILE *fpNew = VEMOCksumScratchCreate(FACTORY_SCRATCH);
    int status = 255;
    if (fpNew != NULL) {
        // grep not started, or a line not written: 255.
        status = UPDTManifestLinesCollect(szLoader, LineCopy, fpNew);
        status = status < 0 ? 255 : status;
    }
    if (fpNew != NULL && fclose(fpNew) != 0 && status == 0) {
        status = 255;
    }
    return status;
}

// Writes the loader, its manifest and the version file onto the mounted
// factory partition: 1, or -1 at the first failure.
int LoaderWrite(const LoaderRule &rule)
{
    int status = LoaderManifestLinesWrite(rule.szFile);
    if (status != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to get checksum, Error[%d]", status);
        return -1;
    }
    if (rule.oldModel &&
        VLIBCFileReplaceSubStr(FACTORY_SCRATCH, FACTORY_OLD_LOADER, FACTORY_LOADER) < 0) {
        VLIBC_LOG(LOG_ERR, "Failed to get checksum at replace step, Error[%d]", 255);
        return -1;
    }
    VLIBCExecl("/bin/mkdir", VLIBC_PROC_KEEP_DIR, "-p", FACTORY_MOUNT "/" FACTORY_EFI_DIR, NULL);
    status = rule.oldModel ? VLIBCExecl("/bin/cp", VLIBC_PROC_KEEP_DIR, "-af", FACTORY_OLD_LOADER,
                                        FACTORY_MOUNT "/" FACTORY_EFI_DIR "/" FACTORY_LOADER, NULL)
                           : VLIBCExecl("/bin/cp", VLIBC_PROC_KEEP_DIR, "-af", FACTORY_LOADER,
                                        FACTORY_MOUNT "/" FACTORY_EFI_DIR, NULL);
    if (status != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to update GRUB, Error[%d]", status);
        return -1;
    }
    status = VLIBCExecl("/bin/cp", VLIBC_PROC_KEEP_DIR, "-af", FACTORY_SCRATCH,
                        FACTORY_MOUNT "/" FACTORY_EFI_DIR VEMO_CKSUM_MANIFEST, NULL);
    if (status != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to update checksum, Error[%d]", status);
        return -1;
    }
    VLIBCExecl("/bin/cp", VLIBC_PROC_KEEP_DIR, "-f", FACTORY_VERSION_FILE,
               FACTORY_MOUNT "/" FACTORY_VERSION_FILE, NULL);
    return 1;
}

// Decides and writes. `force` is set when an earlier attempt's write failed
// its verification: the version file on the partition is then already the
// patch's and would say that nothing is to be done, so the write is redone
// without the comparison, and inputs that cannot be read fail the attempt.
int BootLoaderUpdate(bool force)
{
    int installed = -1;
    if (access(FACTORY_LOADER, F_OK) != 0) {
        VLIBC_LOG(LOG_ERR, "GRUB upgrade needed file %s does not exist", FACTORY_LOADER);
        installed = 5566;
    }
    char szHw[32];
    if (HwVersionRead(szHw, sizeof(szHw)) != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to get HW version");
        return force ? -1 : 0;
    }
    LoaderRule rule = RuleForModel(szHw);
    char szBuild[32];
    if (VLIBCFileGetKeyValue(UPDT_SYS_VERSION_FILE, "buildnumber", szBuild, sizeof(szBuild), 0) <=
        0) {
        VLIBC_LOG(LOG_ERR, "Failed to get build number");
        return force ? -1 : 0;
    }
    if (installed < 0 && !force) {
        installed = InstalledVersionRead();
    }
    int patch = -1;
    if (access(FACTORY_VERSION_FILE, F_OK) != 0) {
        VLIBC_LOG(LOG_ERR, "GRUB version file does not exist");
    } else {
        patch = VersionRead(FACTORY_VERSION_FILE, -1);
    }
    if (VEMOBootFactoryPartLock() != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to mount factory partition");
        return -1;
    }
    int result = VEMOBootMountCheck();
    if (result == 0 && (force || atoi(szBuild) < rule.buildThreshold || installed < patch)) {
        result = LoaderWrite(rule);
    }
    if (VEMOBootFactoryPartUnlock() != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to unlock boot partition");
        return -1;
    }
    return result;
}

} // namespace

int VEMOBootLoaderUpdate(void) { return BootLoaderUpdate(false); }

int VEMOFactoryVerifyPatch(int what)
{
    if (what == 0) {
        syslog(LOG_ERR, "%s(%d): invalid parameters.", "VEMOFactoryVerifyPatch", __LINE__);
        return -1;
    }
    int failed = 0;
    if ((what & 1) && VEMOCksumCheckDir(FACTORY_MOUNT "/" FACTORY_EFI_DIR) != 0) {
        failed = 1;
    }
    if (what >= 2 && VEMOCksumCheckDir(FACTORY_MOUNT) != 0) {
        failed = 1;
    }
    if (failed) {
        syslog(LOG_ERR, "%s(%d): fail to verify checksum.", "VEMOFactoryVerifyPatch", __LINE__);
        return -1;
    }
    return 0;
}

int VEMOFactoryUpdatePatch(int *stopAtFlash)
{
    if (stopAtFlash == NULL) {
        VLIBC_LOG(LOG_ERR, "Error parameter");
        return 21;
    }
    *stopAtFlash = 0;
    int result = 0;
    bool written = false; // a write of an earlier attempt failed its verification
    for (int attempt = 0; attempt < FACTORY_ATTEMPTS; attempt++) {
        int r = BootLoaderUpdate(written);
        if (r == 0) {
            return 0;
        }
        if (r < 0) {
            result = -1;
            VLIBC_LOG(LOG_INFO, "failed to update factory partition, retry %d", attempt);
            continue;
        }
        written = true;
        if (VEMOBootFactoryPartLock() != 0) {
            VLIBC_LOG(LOG_ERR, "Failed to mount factory partition");
            result = 21;
            continue;
        }
        int verified = VEMOFactoryVerifyPatch(r);
        VEMOBootFactoryPartUnlock();
        if (verified == 0) {
            return 0;
        }
        VLIBC_LOG(LOG_ERR, "failed to verify images, retry %d", attempt);
        result = 21;
        if (isGroupUpdate) {
            *stopAtFlash = 1;
            return 21;
        }
    }
    return result;
}
