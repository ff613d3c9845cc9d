// Backup, install and restore of the boot images. Paths that hold the
// upgrade volume (a word from the command line) and the patch's file names
// reach the tools as argument vectors, never through the shell.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "boot/vemo_boot.h"
#include "core/vlibc_err.h"
#include "core/vlibc_proc.h"
#include "lib/cksum/vemo_cksum.h"
#include "updater/updater_bootpatch.h"
#include "updater/updater_settings.h"
#include "updater/updater_util.h"
#include "updater/updater_version.h"

#define BOOT_PATCH_SCRATCH "/tmp/" VEMO_CKSUM_MANIFEST ".tmp"

namespace {

void BackupPath(char *szPath, size_t cbPath, const char *szName)
{
    if (szName == NULL) {
        snprintf(szPath, cbPath, "%s/%s", szUpdateVolume, BOOT_PATCH_BACKUP_DIR);
    } else {
        snprintf(szPath, cbPath, "%s/%s/%s", szUpdateVolume, BOOT_PATCH_BACKUP_DIR, szName);
    }
}

void BootPath(char *szPath, size_t cbPath, const char *szName)
{
    snprintf(szPath, cbPath, "%s/%s", VEMO_BOOT_MOUNT_POINT, szName);
}

// Copies a file onto the volume and flushes the copy: a write the disk did
// not keep fails the copy. 0, or cp's status or -1.
int CopyFile(const char *szSrc, const char *szDst)
{
    int rc = VLIBCExecl("/bin/cp", VLIBC_PROC_KEEP_DIR, "-f", szSrc, szDst, NULL);
    if (rc == 0 && UPDTFileSync(szDst) != 0) {
        VLIBC_LOG(LOG_ERR, "fail to flush %s [%m]", szDst);
        rc = -1;
    }
    return rc;
}

// Writes a file of the boot partition durably (UPDTDurableReplaceSized) as
// a copy of szSrc: the partition is ext2 without a journal, so the new
// version is written as NAME.new beside it and the old one is named
// NAME.old while NAME.new is renamed over it. Where there is no room for
// both, the old one goes first, once the new one fits in its place: safe
// for the rollback, since the old images are in the backup folder on the
// volume, flushed before the install began, and the restore writes from
// there (a group update keeps no backup: its install is planned so that
// every image fits before the first goes, and an image that must go is
// kept aside on the volume first, and written back when its new version's
// write fails). 0, UPDT_DURABLE_NO_ROOM
// with nothing removed, the writer's failure, or -1.
// Where a group update, which keeps no backup, keeps an image that must go
// before its new version is written: the backup folder on the upgrade
// volume, as the factory partition's files ("vemob@ckup/vemoboot2/rd.gz").
const UPDT_ASIDE kBootAside = {.szDir = BOOT_PATCH_BACKUP_DIR "/" BOOT_PATCH_ASIDE_BOOT,
                               .szMount = VEMO_BOOT_MOUNT_POINT,
                               .pfnLock = VEMOBootPartLock,
                               .pfnUnlock = VEMOBootPartUnlock};

// Without an upgrade volume the image goes as the copy over it would take
// it, and the log says so.
int KeepAside(const UPDT_DURABLE_FILE *pFile, void *)
{
    char szCopy[1024];
    if (!UPDTAsidePath(&kBootAside, pFile->szPath, szCopy, sizeof(szCopy))) {
        VLIBC_LOG(LOG_ERR,
                  "no upgrade volume to keep %s on: it goes, as a copy over it would take it",
                  pFile->szPath);
        return 0;
    }
    return UPDTAsideKeep(&kBootAside, pFile);
}

int PutBack(const UPDT_DURABLE_FILE *pFile, void *) { return UPDTAsidePutBack(&kBootAside, pFile); }

int BootFileReplace(const char *szName, const char *szSrc,
                    int (*pfnWrite)(const char *szNew, void *pCtx), void *pCtx)
{
    char szPath[512], szNew[520], szOld[520];
    BootPath(szPath, sizeof(szPath), szName);
    snprintf(szNew, sizeof(szNew), "%s.new", szPath);
    snprintf(szOld, sizeof(szOld), "%s.old", szPath);
    const UPDT_DURABLE_FILE file = {.szPath = szPath, .szNew = szNew, .szOld = szOld};
    const bool aside = isGroupUpdate != 0;
    const UPDT_DURABLE_ROOM room = {.cbNew = UPDTSourceSize(szSrc),
                                    .pfnKeepAside = aside ? KeepAside : NULL,
                                    .pCtxKeep = NULL,
                                    .pfnPutBack = aside ? PutBack : NULL};
    return UPDTDurableReplaceSized(&file, VEMO_BOOT_MOUNT_POINT, room.cbNew < 0 ? NULL : &room,
                                   pfnWrite, pCtx, 0);
}

// Writer of BootFileReplace: "cp -f SOURCE NAME.new", its complaints (no
// room, an error of the disk) in the logs.
int CopyTo(const char *szNew, void *pCtx)
{
    const char *rgArgv[] = {"/bin/cp", "-f", static_cast<const char *>(pCtx), szNew, NULL};
    return UPDTExecLogged("/bin/cp", const_cast<char *const *>(rgArgv));
}

// Removes a file of the boot partition: emptied in a flush of its own
// first, so that no flush frees an inode that holds blocks. 0, or the
// removal's status or -1.
int BootFileRemove(const char *szPath)
{
    if (UPDTDurableEmpty(szPath, VEMO_BOOT_MOUNT_POINT) != 0) {
        return -1;
    }
    int rc = VLIBCExecl("/bin/rm", VLIBC_PROC_KEEP_DIR, "-f", szPath, NULL);
    return rc == 0 && UPDTFsSync(VEMO_BOOT_MOUNT_POINT) != 0 ? -1 : rc;
}

// The names that a cut replacement of an image may have left beside it.
int LeftoversRemove(const PATCH_INFO *pTable, int count)
{
    const char *const rgSuffixes[] = {".new", ".old"};
    for (int i = 0; i < count; i++) {
        for (const char *szSuffix : rgSuffixes) {
            char szPath[520];
            snprintf(szPath, sizeof(szPath), "%s/%s%s", VEMO_BOOT_MOUNT_POINT, pTable[i].part,
                     szSuffix);
            if (UPDTDurableRemove(szPath, VEMO_BOOT_MOUNT_POINT) != 0) {
                return -1;
            }
        }
    }
    return 0;
}

// The system archive, the updater and the version file are taken off the
// boot partition; an eMMC-boot model keeps the system archive there.
bool IsRemovedKind(const PATCH_INFO *pEntry)
{
    return strcmp(pEntry->file, "updater") == 0 || strcmp(pEntry->file, "VERSION") == 0 ||
           (strcmp(pEntry->file, "hda1.tgz") == 0 && !isEmmcBoot);
}

// Writes a line of the patch's manifest to the new one. The line names the
// image by its patch file name; on the boot partition the image is `part`.
int LineWrite(const char *szLine, const PATCH_INFO *pEntry, FILE *fp)
{
    const char *p = szLine;
    for (int field = 0; field < 2; field++) {
        p += strspn(p, " \t");
        p += strcspn(p, " \t\n");
    }
    const char *name = p + strspn(p, " \t");
    size_t len = strcspn(name, " \t\n");
    size_t fileLen = strlen(pEntry->file);
    if (strcmp(pEntry->file, pEntry->part) == 0 || len != fileLen ||
        strncmp(name, pEntry->file, len) != 0) {
        return fputs(szLine, fp) == EOF ? -1 : 0;
    }
    if (fwrite(szLine, 1, static_cast<size_t>(name - szLine), fp) !=
            static_cast<size_t>(name - szLine) ||
        fputs(pEntry->part, fp) == EOF || fputs(name + len, fp) == EOF) {
        return -1;
    }
    return 0;
}

struct LINE_TARGET {
    const PATCH_INFO *pEntry;
    FILE *fp;
};

int LineWriteTo(const char *szLine, void *pCtx)
{
    const LINE_TARGET *pTarget = static_cast<const LINE_TARGET *>(pCtx);
    return LineWrite(szLine, pTarget->pEntry, pTarget->fp);
}

// Appends every line of the patch's manifest that contains the image's name
// (in any case, as a fixed text) to the new manifest. grep finding no line
// fails it. The log names the command as it runs: grep's output is copied
// here, through no shell.
int ImageManifestLinesWrite(const PATCH_INFO *pEntry, FILE *fpNew)
{
    char szCmd[512];
    snprintf(szCmd, sizeof(szCmd), "/bin/grep -i -F %s %s", pEntry->file, VEMO_CKSUM_MANIFEST);
    LINE_TARGET target = {.pEntry = pEntry, .fp = fpNew};
    if (fpNew == NULL || UPDTManifestLinesCollect(pEntry->file, LineWriteTo, &target) != 0) {
        VLIBC_LOG(LOG_ERR, "Fail to get checksum. [%s]", szCmd);
        return -1;
    }
    VLIBC_LOG(LOG_ERR, "checksum generated by [%s]", szCmd);
    return 0;
}

int ImageInstall(const PATCH_INFO *pEntry)
{
    char szTarget[512];
    BootPath(szTarget, sizeof(szTarget), pEntry->part);
    int rc;
    if (IsRemovedKind(pEntry)) {
        VLIBC_LOG(LOG_ERR, "file [%s/%s] is being removed", VEMO_BOOT_MOUNT_POINT, pEntry->file);
        rc = BootFileRemove(szTarget);
    } else {
        VLIBC_LOG(LOG_ERR, "file [%s] is being copied to [%s]", pEntry->file,
                  VEMO_BOOT_MOUNT_POINT);
        rc = BootFileReplace(pEntry->part, pEntry->file, CopyTo, const_cast<char *>(pEntry->file));
    }
    if (rc != 0) {
        VLIBC_LOG(LOG_ERR, "fail to install patch.");
        return -1;
    }
    VLIBC_LOG(LOG_ERR, "file [%s/%s] process done.", VEMO_BOOT_MOUNT_POINT, pEntry->file);
    return 0;
}

// An entry that step 3 of the install writes or removes.
bool IsInstalled(const PATCH_INFO *pEntry)
{
    return pEntry->fneedupdate == 1 && strcmp(pEntry->part, VEMO_CKSUM_MANIFEST) != 0;
}

// The new manifest's lines, every image's in table order, collected before
// anything of the boot partition is written.
int ManifestLinesCollect(const PATCH_INFO *pTable, int count, FILE *fpNew)
{
    for (int i = 0; i < count; i++) {
        const PATCH_INFO *pEntry = &pTable[i];
        if (IsInstalled(pEntry) && !IsRemovedKind(pEntry) &&
            ImageManifestLinesWrite(pEntry, fpNew) != 0) {
            return -1;
        }
    }
    return 0;
}

// The order in which the images fit, each in the room its old version
// leaves, and then the manifest (unless smallUpdate): those that free room
// go first. Counted before the first image goes, so that an install
// without room removes nothing: a group update keeps no backup. 1 with
// *pOrder the entries in that order, 0 when the set does not fit, -1.
int ImagesPlan(const PATCH_INFO *pTable, int count, int smallUpdate, std::vector<int> *pOrder)
{
    // The paths stay where they are: room for every one is reserved.
    std::vector<std::string> paths;
    paths.reserve(count + 1);
    std::vector<UPDT_ROOM_FILE> files;
    std::vector<int> entries;
    // A source that is not a regular file (-1) takes no room: its copy fails.
    auto add = [&](const char *szName, off_t cbNew, int entry) {
        char szPath[512];
        BootPath(szPath, sizeof(szPath), szName);
        paths.push_back(szPath);
        files.push_back({paths.back().c_str(), cbNew, NULL});
        entries.push_back(entry);
    };
    for (int i = 0; i < count; i++) {
        if (IsInstalled(&pTable[i])) {
            add(pTable[i].part, IsRemovedKind(&pTable[i]) ? -1 : UPDTSourceSize(pTable[i].file), i);
        }
    }
    if (!smallUpdate) {
        // The manifest's scratch file at its fixed name in /tmp: measured
        // as it lies, no link followed.
        add(VEMO_CKSUM_MANIFEST, UPDTSourceSize(BOOT_PATCH_SCRATCH), -1);
    }
    std::vector<int> order(files.size());
    int fits = UPDTRoomPlan(VEMO_BOOT_MOUNT_POINT, files.data(), static_cast<int>(files.size()), 0,
                            smallUpdate ? 0 : 1, order.data());
    if (fits <= 0) {
        return fits;
    }
    pOrder->clear();
    for (int k : order) {
        if (entries[k] >= 0) {
            pOrder->push_back(entries[k]);
        }
    }
    return 1;
}

// Step 3 of the install: every image the patch carries, in the order that
// fits.
int ImagesInstall(const PATCH_INFO *pTable, int count, int smallUpdate)
{
    std::vector<int> order;
    int fits = ImagesPlan(pTable, count, smallUpdate, &order);
    if (fits <= 0) {
        if (fits == 0) {
            VLIBC_LOG(LOG_ERR, "no room on %s for the patch's images: nothing is written",
                      VEMO_BOOT_MOUNT_POINT);
        }
        VLIBC_LOG(LOG_ERR, "fail to install patch.");
        return -1;
    }
    for (int i : order) {
        if (ImageInstall(&pTable[i]) != 0) {
            return -1;
        }
    }
    return 0;
}

struct MANIFEST_COPY {
    char szCmd[1024];
};

// Writer of the manifest: the new one collected in the scratch file, copied
// through the shell (the names are the program's own). 0, or -1 logged.
int ManifestCopyTo(const char *szNew, void *pCtx)
{
    MANIFEST_COPY *pCopy = static_cast<MANIFEST_COPY *>(pCtx);
    snprintf(pCopy->szCmd, sizeof(pCopy->szCmd), "/bin/cp -f %s %s", BOOT_PATCH_SCRATCH, szNew);
    int ret = UPDTExecute(pCopy->szCmd);
    if (ret < 0) {
        VLIBC_LOG(LOG_ERR, "Cmd [%s] fail, ret = %d [%m]", pCopy->szCmd, ret);
        return -1;
    }
    return 0;
}

// Step 4: the boot partition's manifest replaced by the one collected.
int ManifestInstall()
{
    MANIFEST_COPY copy = {};
    if (BootFileReplace(VEMO_CKSUM_MANIFEST, BOOT_PATCH_SCRATCH, ManifestCopyTo, &copy) != 0) {
        VLIBC_LOG(LOG_ERR, "fail to update %s/%s", VEMO_BOOT_MOUNT_POINT, VEMO_CKSUM_MANIFEST);
        return -1;
    }
    VLIBC_LOG(LOG_ERR, "checksum file updated by [%s]", copy.szCmd);
    return 0;
}

int VersionsRead()
{
    UPDT_SYS_VERSION sys;
    UPDT_PATCH_VERSION patch;
    int err = 0;
    if (UPDTGetSysVersion("/", &sys, &err) != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to get sys (/) info");
        return err != 0 ? err : -1;
    }
    if (UPDTGetPatchVersion(szUpdaterDir, &patch, &err) != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to get patch (%s) info", szUpdaterDir);
        return err != 0 ? err : -1;
    }
    return 0;
}

// Beside the images of a complete backup: the backup holds every image it
// was to hold, so it is what booted before until a run ends.
#define BOOT_PATCH_BACKUP_MARK ".complete"

// The mark holds the installed system's version file as it was when the
// backup was taken: the backup is what booted before only while that
// system still runs. After a finished run and a boot into the new system a
// backup left behind (its removal lost in a power cut) belongs to no boot
// set of this system.
#define BOOT_PATCH_BACKUP_OF UPDT_SYS_VERSION_FILE

// Writes the mark, after the copies are on the disk (each copy was flushed).
int BackupMark(const char *szDir)
{
    char szMark[512];
    if (!UPDTPathJoin(szMark, sizeof(szMark), szDir, BOOT_PATCH_BACKUP_MARK)) {
        return -1;
    }
    if (VLIBCExecl("/bin/cp", VLIBC_PROC_KEEP_DIR, "-f", BOOT_PATCH_BACKUP_OF, szMark, NULL) != 0 ||
        UPDTFileSync(szMark) != 0) {
        return -1;
    }
    return UPDTFileSync(szDir);
}

// True when the backup folder holds a mark taken from the system that runs.
// In the installer ramdisk the version file is the ramdisk's own, which
// changes with the boot set that booted it: there the backup is also the
// one to keep while the boot partition still holds the manifest it had at
// the backup (the backup's copy of it). The manifest is replaced only after
// every image of a run, so until then the partition holds the backup's set,
// or a part of a run's set over it.
bool BackupMarkOfThisSystem(const char *szDir)
{
    char szMark[512];
    if (!UPDTPathJoin(szMark, sizeof(szMark), szDir, BOOT_PATCH_BACKUP_MARK) ||
        !UPDTExists(szMark)) {
        return false;
    }
    if (UPDTFilesSame(szMark, BOOT_PATCH_BACKUP_OF)) {
        return true;
    }
    char szManifest[512], szBootManifest[512];
    BackupPath(szManifest, sizeof(szManifest), VEMO_CKSUM_MANIFEST);
    BootPath(szBootManifest, sizeof(szBootManifest), VEMO_CKSUM_MANIFEST);
    return isInstallerMode && UPDTFilesSame(szManifest, szBootManifest);
}

// Removes what the backup folder holds but the copies kept aside.
int BackupEmpty(const char *szDir)
{
    DIR *pDir = opendir(szDir);
    if (pDir == NULL) {
        return -1;
    }
    int rc = 0;
    while (struct dirent *pEnt = readdir(pDir)) {
        const char *szName = pEnt->d_name;
        if (strcmp(szName, ".") == 0 || strcmp(szName, "..") == 0 ||
            strcmp(szName, BOOT_PATCH_ASIDE_FACTORY) == 0 ||
            strcmp(szName, BOOT_PATCH_ASIDE_BOOT) == 0) {
            continue;
        }
        char szPath[1024];
        if (!UPDTPathJoin(szPath, sizeof(szPath), szDir, szName) ||
            VLIBCExecl("/bin/rm", VLIBC_PROC_KEEP_DIR, "-rf", szPath, NULL) != 0) {
            rc = -1;
        }
    }
    closedir(pDir);
    return rc;
}

// Makes an empty backup folder. A complete backup left by a run that did
// not end is kept instead (*pKept set): the boot partition may hold that
// run's images, and a failure of this run must still restore what booted
// before. Anything but a folder at the name fails, and stays.
int BackupDirPrepare(const char *szDir, bool *pKept)
{
    *pKept = false;
    struct stat st;
    if (lstat(szDir, &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            VLIBC_LOG(LOG_ERR, "%s is not a folder", szDir);
            return -1;
        }
        if (BackupMarkOfThisSystem(szDir)) {
            VLIBC_LOG(LOG_ERR, "keep the complete backup %s of an unfinished run", szDir);
            *pKept = true;
            return 0;
        }
        // A backup that never completed, or one of another system, holds
        // nothing to trust; the copies kept aside stay (their files are
        // whole on their partitions, or they are what is to be put back).
        if (BackupEmpty(szDir) != 0) {
            return -1;
        }
    }
    return VLIBCExecl("/bin/mkdir", VLIBC_PROC_KEEP_DIR, "-p", szDir, NULL) != 0 ? -1 : 0;
}

// Backs up one image. An image the boot partition does not hold is passed
// over (restoring it means removing it); any other failure fails, and the
// part of the copy that was written goes.
int ImageBackup(const PATCH_INFO *pEntry)
{
    char szSrc[512];
    char szDst[512];
    BootPath(szSrc, sizeof(szSrc), pEntry->part);
    BackupPath(szDst, sizeof(szDst), pEntry->part);
    struct stat st;
    if (lstat(szSrc, &st) != 0 && errno == ENOENT) {
        return 0;
    }
    if (CopyFile(szSrc, szDst) != 0) {
        unlink(szDst);
        VLIBC_LOG(LOG_ERR, "fail to backup images. cp -f %s %s", szSrc, szDst);
        return -1;
    }
    return 0;
}

// Restores one image from the backup folder. An image that holds its
// backup already is left as it is. One whose backup fits on the partition
// neither beside it nor in its place, while others still hold the failed
// run's images, is left whole for a later pass (UPDT_DURABLE_NO_ROOM).
// 0, UPDT_DURABLE_NO_ROOM, or -1 logged.
int ImageRestore(const PATCH_INFO *pEntry)
{
    char szBackup[512];
    char szTarget[512];
    BackupPath(szBackup, sizeof(szBackup), pEntry->part);
    BootPath(szTarget, sizeof(szTarget), pEntry->part);
    int rc;
    struct stat st;
    if (stat(szBackup, &st) == 0) {
        if (UPDTFilesSame(szBackup, szTarget)) {
            VLIBC_LOG(LOG_ERR, "[%s] is the backup's already", szTarget);
            return 0;
        }
        rc = BootFileReplace(pEntry->part, szBackup, CopyTo, szBackup);
        if (rc == UPDT_DURABLE_NO_ROOM) {
            VLIBC_LOG(LOG_ERR, "no room for [%s] yet: restored after the others", szBackup);
            return rc;
        }
        VLIBC_LOG(LOG_ERR, "Copying file [%s] as [%s], result[%d]", szBackup, szTarget, rc);
    } else {
        // The image was not there before the upgrade; one this run did
        // not write either is no failure.
        rc = UPDTDurableRemove(szTarget, VEMO_BOOT_MOUNT_POINT);
        VLIBC_LOG(LOG_ERR, "Removing file [%s], result[%d]", szTarget, rc);
    }
    if (rc != 0) {
        VLIBC_LOG(LOG_ERR, "Restore [%s] fail, remove it from vemoboot", pEntry->part);
        return -1;
    }
    return 0;
}

// Restores the entries in passes: each pass restores those that fit, which
// frees room for the others (the old set was on the partition before the
// run, so some order fits), until one restores none. 0, or -1 when one
// failed or found no room in any pass: that one is left whole as the
// failed run wrote it.
int ImagesRestore(std::vector<const PATCH_INFO *> pending)
{
    int result = 0;
    for (bool first = true; !pending.empty(); first = false) {
        std::vector<const PATCH_INFO *> later;
        for (const PATCH_INFO *pEntry : pending) {
            if (first) {
                VLIBC_LOG(LOG_ERR, "Restoring [%s]", pEntry->part);
            } else {
                VLIBC_LOG(LOG_ERR, "Restoring [%s] after the others", pEntry->part);
            }
            int rc = ImageRestore(pEntry);
            if (rc == UPDT_DURABLE_NO_ROOM) {
                later.push_back(pEntry);
            } else if (rc != 0) {
                result = -1;
            }
        }
        if (later.size() == pending.size()) {
            for (const PATCH_INFO *pEntry : later) {
                VLIBC_LOG(LOG_ERR, "Restore [%s] fail: no room, the failed run's [%s/%s] stays",
                          pEntry->part, VEMO_BOOT_MOUNT_POINT, pEntry->part);
            }
            return -1;
        }
        pending = later;
    }
    return result;
}

} // namespace

int VEMOBootBackupPatch(PATCH_INFO *pTable, int count)
{
    if (VEMOBootMountCheck() != 0) {
        return -1;
    }
    char szDir[512];
    BackupPath(szDir, sizeof(szDir), NULL);
    bool kept = false;
    if (BackupDirPrepare(szDir, &kept) != 0) {
        VLIBC_LOG(LOG_ERR, "fail to create %s.", BOOT_PATCH_BACKUP_DIR);
        return -1;
    }
    if (kept) {
        return 0;
    }
    for (int i = 0; i < count; i++) {
        if (pTable[i].fneedupdate == 1 && ImageBackup(&pTable[i]) != 0) {
            return -1;
        }
    }
    if (BackupMark(szDir) != 0) {
        VLIBC_LOG(LOG_ERR, "fail to mark %s complete", szDir);
        return -1;
    }
    return 0;
}

int VEMOBootInstallPatch(PATCH_INFO *pTable, int count, int smallUpdate)
{
    if (VEMOBootMountCheck() != 0) {
        return -1;
    }
    // An attempt before this one may have left a write error on the
    // partition: it is not this install's.
    UPDTFsSyncBefore(VEMO_BOOT_MOUNT_POINT);
    if (LeftoversRemove(pTable, count) != 0) {
        VLIBC_LOG(LOG_ERR, "fail to install patch.");
        return -1;
    }
    int err = VersionsRead();
    if (err != 0) {
        return err;
    }
    FILE *fpNew = VEMOCksumScratchCreate(BOOT_PATCH_SCRATCH);
    int rc = smallUpdate ? 0 : ManifestLinesCollect(pTable, count, fpNew);
    if (fpNew != NULL && fclose(fpNew) != 0 && rc == 0 && !smallUpdate) {
        VLIBC_LOG(LOG_ERR, "Fail to get checksum. [%s]", BOOT_PATCH_SCRATCH);
        rc = -1;
    }
    if (rc != 0 || ImagesInstall(pTable, count, smallUpdate) != 0) {
        return -1;
    }
    if (!smallUpdate && ManifestInstall() != 0) {
        return -1;
    }
    int ret = VEMOSyncCmd(1);
    if (ret < 0) {
        VLIBC_LOG(LOG_ERR, "VEMOSyncCmd() fail, ret = %d", ret);
        return -1;
    }
    // sync reports no write error: the partition's own flush does.
    return UPDTFsSync(VEMO_BOOT_MOUNT_POINT) != 0 ? -1 : 0;
}

int VEMOBootVerifyInstalled(const char *szDir)
{
    if (VEMOBootVerifyPatch(szDir) != 0) {
        return -1;
    }
    // The images match the partition's manifest; that manifest must be the
    // one this run wrote, not an older one whose own write was lost.
    char szManifest[512];
    if (!UPDTPathJoin(szManifest, sizeof(szManifest), szDir, VEMO_CKSUM_MANIFEST) ||
        !UPDTFileSameAsTmp(szManifest, BOOT_PATCH_SCRATCH)) {
        VLIBC_LOG(LOG_ERR, "%s is not the manifest this run wrote", szManifest);
        return -1;
    }
    return 0;
}

int VEMOBootRestorePatch(PATCH_INFO *pTable, int count)
{
    if (VEMOBootMountCheck() != 0) {
        return -1;
    }
    // The failed install's write errors are not the restore's.
    UPDTFsSyncBefore(VEMO_BOOT_MOUNT_POINT);
    std::vector<const PATCH_INFO *> pending;
    for (int i = 0; i < count; i++) {
        if (pTable[i].fneedupdate != 1) {
            VLIBC_LOG(LOG_ERR, "Skip restoring [%s]", pTable[i].part);
        } else {
            pending.push_back(&pTable[i]);
        }
    }
    int result = ImagesRestore(pending);
    // The removals and the folder are on the disk too before the restore
    // counts as done.
    if (UPDTFsSync(VEMO_BOOT_MOUNT_POINT) != 0) {
        result = -1;
    }
    return result;
}

int VEMOBootRestoredCheck(const PATCH_INFO *pTable, int count)
{
    int result = 0;
    for (int i = 0; i < count; i++) {
        if (pTable[i].fneedupdate != 1) {
            continue;
        }
        char szBackup[512], szTarget[512];
        BackupPath(szBackup, sizeof(szBackup), pTable[i].part);
        BootPath(szTarget, sizeof(szTarget), pTable[i].part);
        const bool whole =
            UPDTExists(szBackup) ? UPDTFilesSame(szBackup, szTarget) : !UPDTExists(szTarget);
        if (!whole) {
            VLIBC_LOG(LOG_ERR, "[%s] is not the backup's on the disk: the backup stays in %s",
                      szTarget, szBackup);
            result = -1;
        }
    }
    return result;
}

int VEMOBootInstalledSame(const PATCH_INFO *pTable, int count)
{
    int result = 0;
    for (int i = 0; i < count; i++) {
        if (!IsInstalled(&pTable[i])) {
            continue;
        }
        char szTarget[512];
        BootPath(szTarget, sizeof(szTarget), pTable[i].part);
        const bool whole = IsRemovedKind(&pTable[i]) ? !UPDTExists(szTarget)
                                                     : UPDTFilesSame(pTable[i].file, szTarget);
        if (!whole) {
            VLIBC_LOG(LOG_ERR, "[%s] is not the patch's [%s] on the disk", szTarget,
                      pTable[i].file);
            result = -1;
        }
    }
    return result;
}

int VEMOBootAsideSettle(UPDT_ASIDE_SETTLE how) { return UPDTAsideSettle(&kBootAside, how); }
