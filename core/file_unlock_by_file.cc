/*
 * Releases the flock on a descriptor and closes it; the result is 1 or 0, unlike the 0 or -1 of
 * VLIBCFileUnlock.
 */
#include <sys/file.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "core/vlibc_lock.h"

int VLIBCFileUnlockByFile(int fd)
{
    if (fd < 0) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return 0;
    }
    if (flock(fd, LOCK_UN) != 0) {
        VLIBC_ERR_SET(VLIBC_ERR_UNLOCK);
        return 0;
    }
    if (close(fd) != 0) {
        VLIBC_ERR_SET(VLIBC_ERR_PCLOSE);
        return 0;
    }
    return 1;
}
