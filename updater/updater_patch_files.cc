// The patch files that the migration copy puts on the system partition.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>

#include "core/vlibc_err.h"
#include "updater/updater_archive.h"

namespace {

// Collects, from one folder, the names that qualify for the patch copy into a table the caller
// owns. UPDTListPatchFiles walks the folder once and asks Listable about each entry, which checks
// regular files against the name table below. No file is opened or copied here, and the names come
// out in readdir's order, which is not sorted.
constexpr const char *kExcluded[] = {
    "hda1.tgz",        "indexdb.txz",  "vemohdpack_img.txz",    "checksum.vemo", "Vemora.sig",
    "updater_manutil", "createvolume", "SkipCheckPackingMatch", "RedBoot.msys",  "configupdate",
};

bool Excluded(const char *szName)
{
    for (const char *szExcluded : kExcluded) {
        if (strcmp(szExcluded, szName) == 0) {
            return true;
        }
    }
    return false;
}

// A regular file outside the exclusion table, or the SAS tool's folder.
bool Listable(int dirFd, const char *szName)
{
    struct stat st;
    // The name is looked up relative to the open folder, so no path has to be built. A link is
    // judged as itself, neither a regular file nor a folder, and is therefore left out.
    if (fstatat(dirFd, szName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    if (S_ISREG(st.st_mode)) {
        return !Excluded(szName);
    }
    return S_ISDIR(st.st_mode) && strcmp(szName, UPDT_SAS_TOOL) == 0;
}

} // namespace

int UPDTListPatchFiles(const char *szDir, char rgszPathInfo[][UPDT_PATCH_FILE_NAME_SIZE],
                       int cbPathInfo, int *pCount)
{
    if (!szDir || !rgszPathInfo || !pCount || cbPathInfo <= 0) {
        VLIBC_LOG(LOG_ERR, "parameter cannot be NULL");
        return -1;
    }
    DIR *pDir = opendir(szDir);
    if (!pDir) {
        VLIBC_LOG(LOG_ERR, "failed to open %s directory", szDir);
        return -5;
    }
    *pCount = 0;
    int ret = 0;
    for (struct dirent *pEnt = readdir(pDir); pEnt; pEnt = readdir(pDir)) {
        if (!Listable(dirfd(pDir), pEnt->d_name)) {
            continue;
        }
        // cbPathInfo is the size of the whole table in bytes, not in rows. With room for three
        // rows, the fourth match ends the walk with -7, while *pCount stays 3 and those rows stay
        // filled.
        if (static_cast<long>(*pCount + 1) * UPDT_PATCH_FILE_NAME_SIZE > cbPathInfo) {
            VLIBC_LOG(LOG_ERR, "not enough space for rgszPathInfo[][]");
            ret = -7;
            break;
        }
        snprintf(rgszPathInfo[*pCount], UPDT_PATCH_FILE_NAME_SIZE, "%s", pEnt->d_name);
        (*pCount)++;
    }
    closedir(pDir);
    return ret;
}
