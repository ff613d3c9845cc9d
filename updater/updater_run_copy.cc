// The copy stage and post-action of the upgrade run: the migration copy
// onto the system partition, the firmware download, the SAS tool of a small
// update and the database dump of old systems.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "boot/vemo_boot.h"
#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_proc.h"
#include "disk/vemo_disk.h"
#include "updater/updater_archive.h"
#include "updater/updater_bootpatch.h"
#include "updater/updater_run_internal.h"
#include "updater/updater_settings.h"
#include "updater/updater_util.h"

namespace {

const int kMaxPatchFiles = 32;

// Logs when the listed files will not fit on the system partition; only a
// failed statfs fails.
int RoomCheck(const char rgszFiles[][UPDT_PATCH_FILE_NAME_SIZE], int count)
{
    struct statfs st;
    if (statfs(UPDT_ROOT_MOUNT, &st) != 0) {
        VLIBC_LOG(LOG_ERR, "failed to statfs %s", UPDT_ROOT_MOUNT);
        VLIBC_LOG(LOG_ERR, "not enough space for backup vemo image.");
        return -1;
    }
    long long room = static_cast<long long>(st.f_bavail) * st.f_bsize;
    for (int i = 0; i < count; i++) {
        struct stat fst;
        if (stat(rgszFiles[i], &fst) != 0) {
            VLIBC_LOG(LOG_ERR, "can't stat file %s", rgszFiles[i]);
            return 0;
        }
        room -= static_cast<long long>(fst.st_blocks) * 512;
    }
    if (room < 0) {
        VLIBC_LOG(LOG_ERR, "not enough space.");
    }
    return 0;
}

// Empties and re-creates the target folder: 0 or -1.
int TargetPrepare(const char *szTarget)
{
    char szCmd[1024];
    if (UPDTCmdFormat(szCmd, sizeof(szCmd), "/bin/rm -rf %s", szTarget) < 0) {
        return -1;
    }
    int st = UPDTShellStatus(szCmd);
    if (st != 0) {
        VLIBC_LOG(LOG_ERR, "fail to clear vemo boot folder (%s). WEXITSTATUS()=%d", szTarget, st);
    }
    if (UPDTCmdFormat(szCmd, sizeof(szCmd), "/bin/mkdir -p -m 0755 %s", szTarget) < 0) {
        return -1;
    }
    st = UPDTShellStatus(szCmd);
    if (st != 0 && errno != EEXIST) {
        VLIBC_LOG(LOG_ERR, "fail to create vemo boot folder (%s). WEXITSTATUS()=%d", szTarget, st);
        VLIBC_LOG(LOG_ERR, "fail to make vemo boot folder (%s).", szTarget);
        return -1;
    }
    return 0;
}

// Appends one manifest line to the recovery list (the context points to its
// descriptor).
int ListLineAppend(const char *szLine, void *pCtx)
{
    int fd = *static_cast<int *>(pCtx);
    ssize_t cb = static_cast<ssize_t>(strlen(szLine));
    return VLIBCProcWrite(fd, szLine, static_cast<size_t>(cb)) == cb ? 0 : -1;
}

// Copies the files and gathers their lines of the patch's manifest into the
// recovery list, then the list into the target: true when all went well.
bool FilesCopy(const char rgszFiles[][UPDT_PATCH_FILE_NAME_SIZE], int count, const char *szTarget)
{
    int fd = VLIBCFileTmpOpen(UPDT_RUN_RECOVER_LIST, O_WRONLY | O_TRUNC, 0644);
    if (fd < 0) {
        VLIBC_LOG(LOG_ERR, "failed to update recover patch checksum");
        return false;
    }
    bool ok = true;
    for (int i = 0; i < count; i++) {
        // "./NAME": a file name that begins with '-' is no option of cp.
        char szFile[UPDT_PATCH_FILE_NAME_SIZE + 2];
        UPDTPathJoin(szFile, sizeof(szFile), ".", rgszFiles[i]);
        if (VLIBCExecl("/bin/cp", VLIBC_PROC_KEEP_DIR, "-rf", szFile, szTarget, nullptr) != 0) {
            VLIBC_LOG(LOG_ERR, "fail to backup image files. file(%s), to path(%s)", rgszFiles[i],
                      szTarget);
            ok = false;
        }
        int st = UPDTManifestLinesCollect(rgszFiles[i], ListLineAppend, &fd);
        if (st != 0) {
            VLIBC_LOG(LOG_ERR, "failed to get checksum, file(%s), Error[%d]", rgszFiles[i], st);
            ok = false;
        }
    }
    if (close(fd) != 0) {
        ok = false;
    }
    char szDst[1024 + sizeof(UPDT_ARCHIVE_MANIFEST)];
    snprintf(szDst, sizeof(szDst), "%s/%s", szTarget, UPDT_ARCHIVE_MANIFEST);
    if (VLIBCExecl("/bin/cp", VLIBC_PROC_KEEP_DIR, "-af", UPDT_RUN_RECOVER_LIST, szDst, nullptr) !=
        0) {
        VLIBC_LOG(LOG_ERR, "failed to update recover patch checksum");
        ok = false;
    }
    return ok;
}

// Drops the pages of the files in szDir from memory (they are clean after
// a flush): reading them again reads what the disk holds.
void PagesDrop(const char *szDir)
{
    DIR *pDir = opendir(szDir);
    if (pDir == nullptr) {
        return;
    }
    while (struct dirent *pEntry = readdir(pDir)) {
        char szPath[1024 + sizeof(pEntry->d_name)];
        int fd = UPDTPathJoin(szPath, sizeof(szPath), szDir, pEntry->d_name)
                     ? VLIBCFileRegularOpen(szPath)
                     : -1;
        if (fd >= 0) {
            posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            close(fd);
        }
    }
    closedir(pDir);
}

// The copy is on the system partition's disk and whole: flushed so that a
// write error is seen, then checked against its own manifest, as "-a" checks
// it, from the disk (a write that the disk dropped is missing there).
bool CopyKept(const char *szTarget)
{
    if (UPDTFsSync(szTarget) != 0) {
        return false;
    }
    PagesDrop(szTarget);
    if (VEMOBootVerifyPatch(szTarget) != 0) {
        VLIBC_LOG(LOG_ERR, "fail to verify %s", szTarget);
        return false;
    }
    return true;
}

bool RootMount(void)
{
    char szDev[32];
    return VEMODiskSysDevicePathGet(szDev, sizeof(szDev)) == 0 &&
           UPDTMountRootPartition(szDev) == 0;
}

} // namespace

int UPDTRunMigrationCopy(void)
{
    static char rgszFiles[kMaxPatchFiles][UPDT_PATCH_FILE_NAME_SIZE];
    int count = 0;
    bool ok = false;
    if (UPDTListPatchFiles(".", rgszFiles, sizeof(rgszFiles), &count) != 0) {
        VLIBC_LOG(LOG_ERR, "fail to get system patch file names");
    } else if (!RootMount()) {
        VLIBC_LOG(LOG_ERR, "fail to mount root partition at %s", UPDT_ROOT_MOUNT);
    } else {
        char szTarget[1024];
        snprintf(szTarget, sizeof(szTarget), "%s%s", UPDT_ROOT_MOUNT, UPDT_RECOVER_PATCH_DIR);
        // The copy's flush counts only the copy's writes (the partition
        // may be the running system's, written before the run).
        UPDTFsSyncBefore(UPDT_ROOT_MOUNT);
        ok = RoomCheck(rgszFiles, count) == 0 && TargetPrepare(szTarget) == 0 &&
             FilesCopy(rgszFiles, count, szTarget) && CopyKept(szTarget);
        if (ok) {
            VLIBC_LOG(LOG_ERR, "successfully backup image for System Migration in path (%s).",
                      szTarget);
        } else {
            VLIBC_LOG(LOG_ERR, "fail to back up image to %s", szTarget);
        }
    }
    UPDTUmount(UPDT_ROOT_MOUNT);
    return ok ? 0 : -1;
}

void UPDTRunFirmwareDownload(void)
{
    char szDev[32];
    int ret = VEMODiskSysDevicePathGet(szDev, sizeof(szDev));
    if (ret == 0) {
        ret = UPDTMountRootPartition(szDev);
    }
    if (ret != 0) {
        VLIBC_LOG(LOG_ERR, "fail to mount root partition at /tmpRoot, ret=%d", ret);
        VLIBC_LOG(LOG_ERR, "Failed to download firmwares");
        return;
    }
    char szTool[4096];
    snprintf(szTool, sizeof(szTool), "%s/vemofwupgrade", szUpdaterDir);
    if (UPDTExists(szTool)) {
        char szCmd[4096 + 512];
        if (UPDTCmdFormat(szCmd, sizeof(szCmd), "%s --download-fw-with-timeout %s %s", szTool,
                          szUpdaterDir, UPDT_ROOT_MOUNT) < 0 ||
            UPDTExecute(szCmd) != 0) {
            VLIBC_LOG(LOG_ERR, "%s fail.", szTool);
            VLIBC_LOG(LOG_ERR, "Failed to download firmwares");
        }
    }
    ret = UPDTUmount(UPDT_ROOT_MOUNT);
    if (ret != 0) {
        VLIBC_LOG(LOG_ERR, "fail to umount /tmpRoot, ret=%d", ret);
    }
}

void UPDTRunSasToolCopy(void)
{
    char szSrc[512], szDst[512];
    if (!UPDTPathJoin(szSrc, sizeof(szSrc), szUpdaterDir, UPDT_SAS_TOOL) ||
        !UPDTPathJoin(szDst, sizeof(szDst), szUpdateVolume, UPDT_SAS_TOOL) || !UPDTExists(szSrc)) {
        return;
    }
    if (UPDTExists(szDst) && VLIBCExec("/bin/rm", "-rf", szDst) != 0) {
        VLIBC_LOG(LOG_ERR, "remove %s fail [%m]", szDst);
    }
    char szCmd[1024];
    if (UPDTCmdFormat(szCmd, sizeof(szCmd),
                      "/bin/cp -rf %s/sas_fw_upgrade_tool %s/sas_fw_upgrade_tool", szUpdaterDir,
                      szUpdateVolume) < 0 ||
        UPDTExecute(szCmd) != 0) {
        VLIBC_LOG(LOG_ERR, "%s fail.", szCmd);
    }
    // The tool is on the volume's disk before the run reports success.
    if (UPDTFsSync(szUpdateVolume) != 0) {
        VLIBC_LOG(LOG_ERR, "fail to flush %s", szDst);
    }
}

namespace {

// Starts the database, dumps every database of it into the database folder,
// and stops it again. Without a database folder (the services path is no
// link, or names nothing) it stops before writing anything.
const char kDumpScript[] =
    "#!/bin/sh \n"
    "_PGDATA=/var/services/pgsql \n"
    "PGDATA=`/usr/bin/readlink $_PGDATA` \n"
    "[ -n \"$PGDATA\" ] && [ -d \"$PGDATA\" ] || exit 1 \n"
    "if [ -f /usr/vemo/etc.defaults/rc.sysv/S20pgsql.sh ]; \n"
    "then PGSQL_SCRIPT=/usr/vemo/etc.defaults/rc.sysv/S20pgsql.sh \n"
    "else \n"
    "PGSQL_SCRIPT=/usr/vemo/etc.defaults/rc.sysv/pgsql.sh \n"
    "fi \n"
    "$PGSQL_SCRIPT start \n"
    "/usr/bin/pg_dumpall -U postgres --disable-triggers -f \"$PGDATA/pgsql-32bit.sql\" > "
    "\"$PGDATA/pg_upgrade_dump.log\" 2>&1 \n"
    "$PGSQL_SCRIPT stop \n";

// Writes and runs the dump script: 0 or -1.
int DumpRun(void)
{
    int fd = VLIBCFileTmpOpen(UPDT_RUN_DUMP_SCRIPT, O_WRONLY | O_TRUNC, 0700);
    if (fd < 0) {
        VLIBC_LOG(LOG_ERR, "failed to create script for upgrading PostgreSQL [%m]");
        return -1;
    }
    const ssize_t cb = sizeof(kDumpScript) - 1;
    bool written = cb == VLIBCProcWrite(fd, kDumpScript, cb);
    close(fd);
    if (!written) {
        VLIBC_LOG(LOG_ERR, "failed to create script for upgrading PostgreSQL [%m]");
        return -1;
    }
    if (VLIBCExec("/bin/sh", UPDT_RUN_DUMP_SCRIPT) != 0) {
        VLIBC_LOG(LOG_ERR, "failed to dump database[0x%04X %s:%d]", VLIBCErrGet(),
                  VLIBCErrGetFile(), VLIBCErrGetLine());
        return -1;
    }
    return 0;
}

} // namespace

void UPDTRunDatabaseDump(void)
{
    char szBuild[256] = "";
    int ret = -1;
    if (VLIBCFileGetKeyValue(UPDT_SYS_VERSION_FILE, "buildnumber", szBuild, sizeof(szBuild), 0) <=
        0) {
        VLIBC_LOG(LOG_ERR, "Failed to get build number");
    } else if (atoi(szBuild) < 5874) {
        ret = DumpRun();
    } else {
        ret = 0;
    }
    if (ret != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to dump pgsql database.");
    }
    unlink(UPDT_RUN_DUMP_SCRIPT);
}
