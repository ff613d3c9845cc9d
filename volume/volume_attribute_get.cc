// The marking attribute on the root of an internal volume.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/xattr.h>
#include <syslog.h>

#include "core/vlibc_err.h"
#include "volume/vemo_volume.h"

// Finds the volume root of the path and reads the marking attribute there, for internal volumes
// only. Once the root is known the answer starts as 1, which lacks the hidden bit 0x2, and stays
// so when the attribute is missing, empty or unreadable. Only a value that is no number fails
// after that.
int VEMOVolumeAttributeGet(const char *szMountPoint, int *pAttr)
{
    if (!szMountPoint || !pAttr) {
        VLIBC_LOG(LOG_ERR, "Bad Parameter.");
        VLIBC_ERR_SET(0x0D00);
        return -1;
    }
    VOL_PATH_INFO root = {};
    if (VEMOVolumePathRootGet(szMountPoint, &root) < 0) {
        return -1;
    }
    *pAttr = 1;
    if (root.volType != VOL_TYPE_VOLUME && root.volType != VOL_TYPE_X) {
        VLIBC_LOG(LOG_INFO,
                  "Device location[%d] of path[%s] is not internal, so it wouldn't check volume "
                  "attribute on it",
                  root.volType, root.szRoot);
        return 0;
    }
    char szValue[1024] = {};
    ssize_t cb = getxattr(root.szRoot, VOL_ATTR_XATTR, szValue, sizeof(szValue) - 1);
    if (cb < 0) {
        if (errno != ENODATA) {
            VLIBC_LOG(LOG_INFO, "Failed to get xattr[%s] on path[%s], errno:[%d]", VOL_ATTR_XATTR,
                      root.szRoot, errno);
        }
        return 0;
    }
    // Must come before the terminator is written, since index cb - 1 would lie in front of the
    // buffer.
    if (cb == 0) {
        return 0;
    }
    // The value ends in one terminating byte.
    szValue[cb - 1] = '\0';
    // A stored "3" plus its terminating byte gives cb 2 and the value 3, which includes the hidden
    // bit.
    if (sscanf(szValue, "%d", pAttr) != 1) {
        VLIBC_LOG(LOG_ERR, "Failed to read formatted data from string, errno:[%d], szValue:[%s]",
                  errno, szValue);
        return -1;
    }
    return 0;
}
