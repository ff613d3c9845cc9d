/*
 * Gives the system's host name up to its first dot, read under a shared host lock: 1 for a name, 0
 * for an empty one, -1 with the error set.
 */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "core/vlibc_lock.h"
#include "ha/ha_lock.h"

int HANetLnxGetHostname(char *szBuf)
{
    if (szBuf == nullptr) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    if (VLIBCFileLock(VLIBC_FILE_LOCK_HOST | (unsigned)(VLIBC_FILE_LOCK_SH | VLIBC_FILE_LOCK_NB),
                      5) != 0) {
        VLIBC_ERR_SET(VLIBC_ERR_LOCK);
        return -1;
    }
    char szName[64] = {0};
    int ret = -1;
    if (gethostname(szName, sizeof(szName)) != 0) {
        VLIBC_ERR_SET(VLIBC_ERR_SYSCALL);
    } else {
        // gethostname may leave a name that fills the buffer without a terminator.
        szName[sizeof(szName) - 1] = '\0';
        char *dot = strchr(szName, '.');
        if (dot != nullptr) {
            *dot = '\0';
        }
        snprintf(szBuf, 64, "%s", szName);
        ret = szName[0] != '\0' ? 1 : 0;
    }
    VLIBCFileUnlock(VLIBC_FILE_LOCK_HOST);
    return ret;
}
