// Refresh of the disk compatibility databases from the patch's archive.
#include <glob.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "core/vlibc_proc.h"
#include "updater/updater_precheck.h"
#include "updater/updater_util.h"

namespace {

constexpr char kInstalledDir[] = "/var/lib/disk-compatibility/";

// The one decimal number of a version file, or false.
bool VersionRead(const char *szPath, long *pNumber)
{
    FILE *fp = fopen(szPath, "re");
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

} // namespace

bool UPDTPrecheckDiskDbRefresh(const UPDT_PRECHECK *pCtx)
{
    char szArchive[1024];
    if (snprintf(szArchive, sizeof(szArchive), "%s/%s", pCtx->szDir, "DiskCompatibilityDB.tar") >=
            static_cast<int>(sizeof(szArchive)) ||
        access(szArchive, F_OK) != 0) {
        VLIBC_LOG(LOG_INFO, "%s does not exist", szArchive);
        return false;
    }
    int ret = VLIBCExec("/bin/tar", "-xf", szArchive, "-C", pCtx->szDir);
    if (ret != 0) {
        VLIBC_LOG(LOG_ERR, "untar fail: %d", ret);
        return false;
    }
    char szPattern[1024];
    glob_t matches = {};
    if (snprintf(szPattern, sizeof(szPattern), "%s/%s", pCtx->szDir,
                 "disk-compatibility/*.version") >= static_cast<int>(sizeof(szPattern)) ||
        glob(szPattern, GLOB_NOSORT, nullptr, &matches) != 0) {
        VLIBC_LOG(LOG_ERR, "fail to glob %s", szPattern);
        globfree(&matches);
        return true;
    }
    for (size_t i = 0; i < matches.gl_pathc; ++i) {
        if (!DatabaseRefresh(matches.gl_pathv[i])) {
            break;
        }
    }
    globfree(&matches);
    return true;
}
