// Whether a volume holds bricks of the cluster file system.
#include <syslog.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_flags.h"
#include "core/vlibc_szlist.h"
#include "volume/vemo_glusterfs.h"
#include "volume/vemo_volume.h"

// Tells whether a volume holds bricks by counting the "@brick" entries that a directory search
// finds in its root. The host's role is asked first, so a host that is no storage node gets 0
// without its path being examined. Failures of the role, path or search steps come back negative.
int VEMOVolumeIsUsedByGlusterfs(const char *szMountPoint)
{
    if (!szMountPoint) {
        VLIBC_LOG(LOG_ERR, "Bad Parameter.");
        return -1;
    }
    int node = VEMOGlusterfsIsStorageNode();
    if (node < 0) {
        VLIBC_LOG(LOG_ERR, "Failed to check storage node of glusterservice.");
        return node;
    }
    if (node == 0) {
        return 0;
    }
    VOL_PATH_INFO root = {};
    if (VEMOVolumePathRootGet(szMountPoint, &root) < 0) {
        return -1;
    }
    // The X type counts only with dual-head support; external and Gluster volumes are answered 0
    // unsearched.
    bool examined = root.volType == VOL_TYPE_VOLUME ||
                    (root.volType == VOL_TYPE_X && VLIBCConfSupportDualHead() == 1);
    if (!examined) {
        return 0;
    }
    VLIBSzList *pList = VLIBCSzListAlloc(1024);
    if (!pList) {
        VLIBC_LOG(LOG_ERR, "Failed to alloc list.");
        return -1;
    }
    int count =
        VLIBCFileEnumDir(root.szRoot, "@brick", &pList, VLIBC_FILE_ENUM_DIR | VLIBC_FILE_ENUM_REG);
    // Only the count matters, so the list is freed before either outcome.
    VLIBCSzListFree(pList);
    if (count < 0) {
        return count;
    }
    return count > 0 ? 1 : 0;
}
