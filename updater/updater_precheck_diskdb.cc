// Refresh of the disk compatibility databases from the patch's archive.
//
// The archive is the patch's and may be damaged or hostile: it is unpacked
// into a new folder of root's own in the program's folder, and only regular
// files of one link directly in its "disk-compatibility" folder are taken
// from there. Whatever else the archive made is never followed, read or
// installed, and the folder goes at the end.
#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_proc.h"
#include "updater/updater_precheck.h"
#include "updater/updater_util.h"

namespace {

constexpr char kInstalledDir[] = "/var/lib/disk-compatibility/";
constexpr char kArchiveName[] = "DiskCompatibilityDB.tar";
constexpr char kDbDir[] = "disk-compatibility";

// True when a regular file of one link stands at the name, made root's own
// 0644 as an installed database is (the archive may give its members any
// owner and mode); a link, a FIFO, a device or a folder is logged and
// refused.
bool RegularFileOwn(const char *szPath)
{
    int fd = VLIBCFileRegularOpen(szPath);
    if (fd < 0) {
        if (errno != ENOENT) {
            VLIBC_LOG(LOG_ERR, "%s is not a regular file, ignored", szPath);
        }
        return false;
    }
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && st.st_nlink == 1;
    if (!ok) {
        VLIBC_LOG(LOG_ERR, "%s is not a regular file, ignored", szPath);
    } else if (fchown(fd, geteuid(), getegid()) != 0 || fchmod(fd, 0644) != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to own %s, err=%m", szPath);
        ok = false;
    }
    close(fd);
    return ok;
}

// True when a real folder stands at the name, made root's own 0700 again
// (the archive may have given it another owner and mode); a link is refused.
bool FolderOwn(const char *szPath)
{
    int fd = open(szPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) {
            VLIBC_LOG(LOG_ERR, "%s is not a folder, ignored", szPath);
        }
        return false;
    }
    bool ok = fchown(fd, geteuid(), getegid()) == 0 && fchmod(fd, 0700) == 0;
    if (!ok) {
        VLIBC_LOG(LOG_ERR, "Failed to own %s, err=%m", szPath);
    }
    close(fd);
    return ok;
}

// The one decimal number of a version file, or false.
bool VersionRead(const char *szPath, long *pNumber)
{
    FILE *fp = UPDTPrecheckFileOpen(szPath);
    if (!fp) {
        VLIBC_LOG(LOG_ERR, "%s not exist", szPath);
        return false;
    }
    bool ok = fscanf(fp, "%ld", pNumber) == 1;
    fclose(fp);
    if (!ok) {
        VLIBC_LOG(LOG_ERR, "Fail to fscanf from %s", szPath);
    }
    return ok;
}

bool Move(const char *szSrc, const char *szDst)
{
    if (UPDTMoveFile(szSrc, szDst) < 0) {
        VLIBC_LOG(LOG_ERR, "Fail to update %s with %s", szDst, szSrc);
        return false;
    }
    return true;
}

// Installs one database of the patch when it is newer; false when the match
// has no version suffix.
bool DatabaseRefresh(const char *szMatch)
{
    const char *szSlash = strrchr(szMatch, '/');
    const char *szBase = szSlash ? szSlash + 1 : szMatch;
    const char *szSuffix = strstr(szBase, ".version");
    if (!szSuffix) {
        VLIBC_LOG(LOG_ERR, "Failed to strstr");
        return false;
    }
    char szName[128];
    snprintf(szName, sizeof(szName), "%.*s", static_cast<int>(szSuffix - szBase), szBase);
    char szNewDb[1024], szOldDb[1024], szOldVersion[1024];
    snprintf(szNewDb, sizeof(szNewDb), "%.*s/%s%s", static_cast<int>(szBase - szMatch - 1), szMatch,
             szName, ".db");
    snprintf(szOldDb, sizeof(szOldDb), "%s%s%s", kInstalledDir, szName, ".db");
    snprintf(szOldVersion, sizeof(szOldVersion), "%s%s%s", kInstalledDir, szName, ".version");
    // A pair the archive did not make of two regular files counts as absent.
    if (!RegularFileOwn(szMatch) || !RegularFileOwn(szNewDb)) {
        return true;
    }
    if (access(szOldVersion, F_OK) == 0) {
        long installed = 0, offered = 0;
        if (!VersionRead(szOldVersion, &installed) || !VersionRead(szMatch, &offered) ||
            installed >= offered) {
            return true;
        }
    }
    // The database first: when it cannot be replaced, the installed version
    // must not claim the new number.
    if (Move(szNewDb, szOldDb)) {
        Move(szMatch, szOldVersion);
    }
    return true;
}

// The databases of the unpacked folder szUnpacked, each installed when newer.
void DatabasesRefresh(const char *szUnpacked)
{
    char szDir[1024], szPattern[1024];
    if (snprintf(szDir, sizeof(szDir), "%s/%s", szUnpacked, kDbDir) >=
            static_cast<int>(sizeof(szDir)) ||
        snprintf(szPattern, sizeof(szPattern), "%s/%s", szUnpacked,
                 "disk-compatibility/*.version") >= static_cast<int>(sizeof(szPattern))) {
        VLIBC_LOG(LOG_ERR, "fail to glob %s", szUnpacked);
        return;
    }
    // The unpacked folders again root's alone before anything is judged in
    // them; a link there would lead the moves out of the folder.
    if (!FolderOwn(szUnpacked) || !FolderOwn(szDir)) {
        VLIBC_LOG(LOG_ERR, "fail to glob %s", szPattern);
        return;
    }
    glob_t matches = {};
    if (glob(szPattern, GLOB_NOSORT, nullptr, &matches) != 0) {
        VLIBC_LOG(LOG_ERR, "fail to glob %s", szPattern);
        globfree(&matches);
        return;
    }
    for (size_t i = 0; i < matches.gl_pathc; ++i) {
        if (!DatabaseRefresh(matches.gl_pathv[i])) {
            break;
        }
    }
    globfree(&matches);
}

// The archive only as a regular file: a FIFO there would hold the unpacking.
bool ArchiveUsable(const char *szArchive)
{
    int fd = VLIBCFileRegularOpen(szArchive);
    if (fd < 0) {
        if (errno == ENOENT) {
            VLIBC_LOG(LOG_INFO, "%s does not exist", szArchive);
        } else {
            VLIBC_LOG(LOG_ERR, "%s is not a regular file, ignored", szArchive);
        }
        return false;
    }
    close(fd);
    return true;
}

} // namespace

bool UPDTPrecheckDiskDbRefresh(const UPDT_PRECHECK *pCtx)
{
    char szArchive[1024];
    if (snprintf(szArchive, sizeof(szArchive), "%s/%s", pCtx->szDir, kArchiveName) >=
        static_cast<int>(sizeof(szArchive))) {
        VLIBC_LOG(LOG_INFO, "%s does not exist", szArchive);
        return false;
    }
    if (!ArchiveUsable(szArchive)) {
        return false;
    }
    // A new folder of root's own (mode 0700) that nothing else can enter.
    char szUnpacked[1024];
    if (snprintf(szUnpacked, sizeof(szUnpacked), "%s/.%s.XXXXXX", pCtx->szDir, kDbDir) >=
            static_cast<int>(sizeof(szUnpacked)) ||
        !mkdtemp(szUnpacked)) {
        VLIBC_LOG(LOG_ERR, "Failed to make a folder in %s, err=%m", pCtx->szDir);
        return false;
    }
    bool unpacked = true;
    int ret = VLIBCExec("/bin/tar", "-xf", szArchive, "-C", szUnpacked);
    if (ret != 0) {
        VLIBC_LOG(LOG_ERR, "untar fail: %d", ret);
        unpacked = false;
    } else {
        DatabasesRefresh(szUnpacked);
    }
    if (VLIBCFileRemoveTree(szUnpacked) != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to remove %s", szUnpacked);
    }
    return unpacked;
}
