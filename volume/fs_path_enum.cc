// The mount points of the mount table that pass a prefix and access filter.
#include <mntent.h>
#include <stdio.h>
#include <string.h>

#include "core/vlibc_err.h"
#include "core/vlibc_szlist.h"
#include "volume/fs_internal.h"

namespace {

// Both conditions must hold; a null filter accepts every mount.
bool Passes(const FS_PATH_FILTER *pFilter, const mntent &ent)
{
    if (!pFilter) {
        return true;
    }
    // A plain string comparison that ignores path boundaries: the prefix "/mnt/a" accepts
    // "/mnt/ab" as well.
    if (pFilter->szPrefix &&
        strncmp(ent.mnt_dir, pFilter->szPrefix, strlen(pFilter->szPrefix)) != 0) {
        return false;
    }
    // No flags means no access condition. Once a flag is set, options starting with neither "ro"
    // nor "rw" are rejected.
    if (pFilter->flags == 0) {
        return true;
    }
    if (strncmp(ent.mnt_opts, "ro", 2) == 0) {
        return pFilter->flags & FS_PATH_FILTER_RO;
    }
    if (strncmp(ent.mnt_opts, "rw", 2) == 0) {
        return pFilter->flags & FS_PATH_FILTER_RW;
    }
    return false;
}

} // namespace

// The caller supplies an allocated list, and matches are appended after what it already holds. A
// result of 0 says the table was read, even if nothing matched.
int VEMOIFSPathEnum(const char *szTable, const FS_PATH_FILTER *pFilter, VLIBSzList **ppList)
{
    if (!ppList || !*ppList) {
        VLIBC_LOG(LOG_DEBUG, "bad parameter");
        return -1;
    }
    FILE *fp = setmntent(szTable, "r");
    if (!fp) {
        VLIBC_LOG(LOG_DEBUG, "Failed to open /proc/mounts, errno=%m");
        return -1;
    }
    mntent ent;
    char buf[4096];
    while (getmntent_r(fp, &ent, buf, sizeof(buf))) {
        // aufs mounts are left out whatever the filter says.
        if (strcmp(ent.mnt_type, "aufs") == 0 || !Passes(pFilter, ent)) {
            continue;
        }
        VLIBCSzListPush(ppList, ent.mnt_dir);
    }
    endmntent(fp);
    return 0;
}

int VEMOFSPathEnum(const FS_PATH_FILTER *pFilter, VLIBSzList **ppList)
{
    return VEMOIFSPathEnum(VEMO_FS_MOUNT_TABLE, pFilter, ppList);
}
