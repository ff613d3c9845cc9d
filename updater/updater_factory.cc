// Factory partition: the boot loader "EFI/boot/VemoBootLoader.efi", its
// manifest and the version file "GRUB_VER".
#include "updater/updater_factory.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "boot/vemo_boot.h"
#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_proc.h"
#include "lib/cksum/vemo_cksum.h"
#include "updater/updater_bootpatch.h"
#include "updater/updater_paths.h"
#include "updater/updater_settings.h"
#include "updater/updater_util.h"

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

// The files that a write replaces on the factory partition. Each is written
// as NAME.new and renamed into place; the one it replaces is kept as
// NAME.old until the run ends well, so that a rollback puts back the loader
// that booted before. The partition is ext2 without a journal (or vfat):
// every step is made durable by a flush of the partition's whole file
// system, in the order of UPDTDurableReplace, so that a power cut at any
// write leaves the old or the new file.
const UPDT_DURABLE_FILE kFactoryLoader =
    UPDT_DURABLE_FILE_AT(FACTORY_MOUNT "/" FACTORY_EFI_DIR FACTORY_LOADER);
const UPDT_DURABLE_FILE kFactoryManifest =
    UPDT_DURABLE_FILE_AT(FACTORY_MOUNT "/" FACTORY_EFI_DIR VEMO_CKSUM_MANIFEST);
const UPDT_DURABLE_FILE kFactoryVersion =
    UPDT_DURABLE_FILE_AT(FACTORY_MOUNT "/" FACTORY_VERSION_FILE);
const UPDT_DURABLE_FILE *const kFactoryFiles[] = {&kFactoryLoader, &kFactoryManifest,
                                                  &kFactoryVersion};

// Where a kept file goes when the new version does not fit beside it: the
// backup folder on the upgrade volume, under the file's path on the
// partition ("vemob@ckup/vemoboot1/EFI/boot/VemoBootLoader.efi").
const UPDT_ASIDE kFactoryAside = {.szDir = BOOT_PATCH_BACKUP_DIR "/" BOOT_PATCH_ASIDE_FACTORY,
                                  .szMount = FACTORY_MOUNT,
                                  .pfnLock = VEMOBootFactoryPartLock,
                                  .pfnUnlock = VEMOBootFactoryPartUnlock};

bool AsidePath(char *szAside, size_t cbAside, const char *szPath)
{
    return UPDTAsidePath(&kFactoryAside, szPath, szAside, cbAside);
}

int KeepAside(const UPDT_DURABLE_FILE *pFile, void *)
{
    return UPDTAsideKeep(&kFactoryAside, pFile);
}

int PutBack(const UPDT_DURABLE_FILE *pFile, void *)
{
    return UPDTAsidePutBack(&kFactoryAside, pFile);
}

// Writer of VEMOFactoryFileCopy: "cp -af SOURCE NAME.new".
int ArchiveCopyTo(const char *szNew, void *pCtx)
{
    return VLIBCExecl("/bin/cp", VLIBC_PROC_KEEP_DIR, "-af", static_cast<const char *>(pCtx), szNew,
                      NULL);
}

// A group update has no rollback: the files it replaces are not kept
// beside the new ones, where they would take the room of the next
// upgrade.
int FactoryKeepFlags() { return isGroupUpdate ? 0 : UPDT_DURABLE_KEEP_OLD; }

// Puts szSrc in place of the file, the file it replaces kept (but by a
// group update): an exit status, 0 when it is there.
int FactoryFileReplace(const UPDT_DURABLE_FILE &file, const char *szSrc)
{
    return VEMOFactoryFileCopy(&file, szSrc, FactoryKeepFlags());
}

// The installed version taken when the factory partition holds no loader
// or no manifest of it: below every version of a patch (-1 included), so
// that the patch's loader is written.
const int kNoLoaderVersion = -2;

// The mounted factory partition's loader or its manifest is missing (a
// power cut, or a partition that never got them): its GRUB_VER then
// describes nothing.
bool InstalledLoaderMissing()
{
    const char *const rgPaths[] = {FACTORY_MOUNT "/" FACTORY_EFI_DIR FACTORY_LOADER,
                                   FACTORY_MOUNT "/" FACTORY_EFI_DIR VEMO_CKSUM_MANIFEST};
    for (const char *szPath : rgPaths) {
        if (!UPDTExists(szPath)) {
            VLIBC_LOG(LOG_ERR, "%s does not exist, the patch's loader is written", szPath);
            return true;
        }
    }
    return false;
}

// The version of the loader on the factory partition (9999 when unknown,
// kNoLoaderVersion when it holds no loader).
int InstalledVersionRead()
{
    if (VEMOBootFactoryPartLock() != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to mount factory partition");
        return 9999;
    }
    const char *szOld = FACTORY_MOUNT "/" FACTORY_VERSION_FILE;
    int version = 9999;
    bool readable = true;
    if (InstalledLoaderMissing()) {
        version = kNoLoaderVersion;
        readable = false;
    } else if (access(szOld, F_OK) != 0) {
        VLIBC_LOG(LOG_ERR, "GRUB version file %s does not exist", szOld);
        if (access(FACTORY_VERSION_FILE, F_OK) != 0) {
            VLIBC_LOG(LOG_ERR, "new GRUB version file does not exist");
            readable = false;
        } else {
            // The patch's file is then the installed one: versions compare equal.
            FactoryFileReplace(kFactoryVersion, FACTORY_VERSION_FILE);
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
    status = FactoryFileReplace(kFactoryLoader, rule.szFile);
    if (status != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to update GRUB, Error[%d]", status);
        return -1;
    }
    status = FactoryFileReplace(kFactoryManifest, FACTORY_SCRATCH);
    if (status != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to update checksum, Error[%d]", status);
        return -1;
    }
    if (FactoryFileReplace(kFactoryVersion, FACTORY_VERSION_FILE) != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to update %s", kFactoryVersion.szPath);
    }
    return 1;
}

// Runs `fn` on every factory file with the partition mounted, the loader
// first or (`loaderLast`) last: 0, or -1 when the partition cannot be
// mounted or an `fn` failed. `fn` learns whether the loader's kept file is
// there: a write keeps the loader first, a drop removes it first and a
// restore puts it back last, so the other kept files without it are what
// a drop cut short left (or a write onto a partition without its loader):
// nothing to restore.
int FactoryFilesEach(int (*fn)(const UPDT_DURABLE_FILE &file, bool loaderKept), bool loaderLast)
{
    if (VEMOBootFactoryPartLock() != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to mount factory partition");
        return -1;
    }
    char szAside[1024];
    const bool loaderKept =
        UPDTExists(kFactoryLoader.szOld) ||
        (AsidePath(szAside, sizeof(szAside), kFactoryLoader.szPath) && UPDTExists(szAside));
    int result = 0;
    const int count = static_cast<int>(sizeof(kFactoryFiles) / sizeof(kFactoryFiles[0]));
    for (int i = 0; i < count; i++) {
        if (fn(*kFactoryFiles[loaderLast ? count - 1 - i : i], loaderKept) != 0) {
            result = -1;
        }
    }
    if (UPDTFsSync(FACTORY_MOUNT) != 0) {
        result = -1;
    }
    if (VEMOBootFactoryPartUnlock() != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to unlock factory partition");
    }
    return result;
}

int KeptDrop(const UPDT_DURABLE_FILE &file, bool)
{
    if (UPDTDurableDrop(&file, FACTORY_MOUNT) != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to remove %s [%m]", file.szOld);
        return -1;
    }
    return 0;
}

// Puts the kept file back (UPDTDurableRestore): the file that replaced it is
// named NAME.new while the kept one is renamed over it, then removed. A
// version kept aside is written back from there afterwards, read back from
// the disk before its copy goes (UPDTAsideSettle).
int KeptRestore(const UPDT_DURABLE_FILE &file, bool loaderKept)
{
    char szAside[1024];
    const bool aside = AsidePath(szAside, sizeof(szAside), file.szPath) && UPDTExists(szAside);
    if (aside || !UPDTExists(file.szOld)) {
        return 0;
    }
    if (!loaderKept) {
        return KeptDrop(file, loaderKept);
    }
    if (UPDTDurableRestore(&file, FACTORY_MOUNT) != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to restore %s [%m]", file.szPath);
        return -1;
    }
    VLIBC_LOG(LOG_ERR, "%s restored", file.szPath);
    return 0;
}

// Decides whether the loader is written. `force` is set when an earlier
// attempt's write failed its verification: the version file on the
// partition is then already the patch's and would say that nothing is to
// be done, so the write is redone without the comparison, and inputs that
// cannot be read fail the attempt. 1 with *pRule and *pWrite set; else the
// step's answer without a mount: 0 (inputs that cannot be read) or -1.
int LoaderDecide(bool force, LoaderRule *pRule, bool *pWrite)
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
    *pRule = RuleForModel(szHw);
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
    *pWrite = force || atoi(szBuild) < pRule->buildThreshold || installed < patch;
    return 1;
}

// Decides and writes (LoaderDecide).
int BootLoaderUpdate(bool force)
{
    LoaderRule rule;
    bool write = false;
    int decided = LoaderDecide(force, &rule, &write);
    if (decided != 1) {
        return decided;
    }
    if (VEMOBootFactoryPartLock() != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to mount factory partition");
        return -1;
    }
    int result = VEMOBootMountCheck();
    if (result == 0 && write) {
        result = LoaderWrite(rule);
    }
    if (VEMOBootFactoryPartUnlock() != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to unlock boot partition");
        return -1;
    }
    return result;
}

// A factory file of a room plan, kept while it is replaced.
UPDT_ROOM_FILE RoomFile(const UPDT_DURABLE_FILE &file, const char *szSrc)
{
    return {file.szPath, UPDTSourceSize(szSrc),
            FactoryKeepFlags() & UPDT_DURABLE_KEEP_OLD ? file.szOld : NULL};
}

// The mounted partition's manifest and version file are the ones this
// attempt wrote: the loader matching the manifest proves nothing when the
// manifest's own write was lost.
bool FactoryWrittenCheck()
{
    if (!UPDTFileSameAsTmp(kFactoryManifest.szPath, FACTORY_SCRATCH)) {
        VLIBC_LOG(LOG_ERR, "%s is not the manifest this run wrote", kFactoryManifest.szPath);
        return false;
    }
    if (access(FACTORY_VERSION_FILE, F_OK) == 0 &&
        !UPDTFilesSame(kFactoryVersion.szPath, FACTORY_VERSION_FILE)) {
        VLIBC_LOG(LOG_ERR, "%s is not the version file this run wrote", kFactoryVersion.szPath);
        return false;
    }
    return true;
}

// A copy of the loader aside that belongs to no set the partition holds or
// keeps: the partition's loader is another one, whole as its manifest
// lists it, and no earlier manifest is kept beside it or aside. A group
// update stopped after its new set was whole, before it dropped its copy,
// leaves it so. Kept, the copy would be taken for the loader from before
// this run, and a rollback would write it beside the manifest from before
// this run: a loader that its manifest does not list.
bool StaleLoaderCopy(const char *szCopy)
{
    char szManifestCopy[1024];
    if (!UPDTExists(szCopy) || !UPDTExists(kFactoryLoader.szPath) ||
        UPDTFilesSame(kFactoryLoader.szPath, szCopy) || UPDTExists(kFactoryManifest.szOld) ||
        !AsidePath(szManifestCopy, sizeof(szManifestCopy), kFactoryManifest.szPath) ||
        UPDTExists(szManifestCopy)) {
        return false;
    }
    return VEMOCksumCheckDir(FACTORY_MOUNT "/" FACTORY_EFI_DIR) == 0;
}

// Drops the loader's copy that StaleLoaderCopy finds, the partition as its
// disk holds it: 0, or -1 when the partition cannot be mounted or the copy
// cannot go.
int StaleLoaderCopyDrop()
{
    char szCopy[1024];
    if (!AsidePath(szCopy, sizeof(szCopy), kFactoryLoader.szPath) || !UPDTExists(szCopy)) {
        return 0;
    }
    if (VEMOBootFactoryPartLock() != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to mount factory partition");
        return -1;
    }
    const bool stale = StaleLoaderCopy(szCopy);
    if (VEMOBootFactoryPartUnlock() != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to unlock factory partition");
    }
    if (!stale) {
        return 0;
    }
    if (unlink(szCopy) != 0 || UPDTFsSync(szUpdateVolume) != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to remove %s [%m]", szCopy);
        return -1;
    }
    VLIBC_LOG(LOG_ERR, "%s is whole as its manifest lists it: its earlier copy %s goes",
              kFactoryLoader.szPath, szCopy);
    return 0;
}

} // namespace

int VEMOFactoryFileCopy(const UPDT_DURABLE_FILE *pFile, const char *szSrc, int flags)
{
    const UPDT_DURABLE_ROOM room = {.cbNew = UPDTSourceSize(szSrc),
                                    .pfnKeepAside = KeepAside,
                                    .pCtxKeep = NULL,
                                    .pfnPutBack = PutBack};
    int status = UPDTDurableReplaceSized(pFile, FACTORY_MOUNT, room.cbNew < 0 ? NULL : &room,
                                         ArchiveCopyTo, const_cast<char *>(szSrc), flags);
    return status < 0 ? 255 : status;
}

int VEMOBootLoaderUpdate(void) { return BootLoaderUpdate(false); }

int VEMOFactoryRoomCheck(const UPDT_ROOM_FILE *rgFiles, int count)
{
    LoaderRule rule;
    bool write = false;
    std::vector<UPDT_ROOM_FILE> files;
    if (LoaderDecide(false, &rule, &write) == 1 && write) {
        // A manifest line that cannot be had fails the step itself.
        if (LoaderManifestLinesWrite(rule.szFile) != 0) {
            return 1;
        }
        files.push_back(RoomFile(kFactoryLoader, rule.szFile));
        files.push_back(RoomFile(kFactoryManifest, FACTORY_SCRATCH));
        files.push_back(RoomFile(kFactoryVersion, FACTORY_VERSION_FILE));
    }
    // The loader's step writes its files first, in their order.
    const int cLoader = static_cast<int>(files.size());
    files.insert(files.end(), rgFiles, rgFiles + count);
    if (VEMOBootFactoryPartLock() != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to mount factory partition");
        return -1;
    }
    std::vector<int> order(files.size());
    int fits = VEMOBootMountCheck() != 0
                   ? -1
                   : UPDTRoomPlan(FACTORY_MOUNT, files.data(), static_cast<int>(files.size()),
                                  cLoader, 0, order.data());
    if (VEMOBootFactoryPartUnlock() != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to unlock factory partition");
    }
    return fits;
}

int VEMOFactoryRestoreKept(void)
{
    int restored = FactoryFilesEach(KeptRestore, true);
    return UPDTAsideSettle(&kFactoryAside, UPDT_ASIDE_RESTORE) != 0 ? -1 : restored;
}

int VEMOFactoryAsideSettle(UPDT_ASIDE_SETTLE how)
{
    if (how != UPDT_ASIDE_RESTORE && StaleLoaderCopyDrop() != 0) {
        return -1;
    }
    return UPDTAsideSettle(&kFactoryAside, how);
}

int VEMOFactoryDropKept(void) { return FactoryFilesEach(KeptDrop, false); }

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
        int verified = VEMOFactoryVerifyPatch(r) == 0 && FactoryWrittenCheck() ? 0 : -1;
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
