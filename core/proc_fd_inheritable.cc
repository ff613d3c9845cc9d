/*
 * Clears a descriptor's close-on-exec flag so that it survives an exec; a failure is only logged.
 */
#include <fcntl.h>

#include "core/proc_internal.h"
#include "core/vlibc_err.h"

void VLIBIProcFdInheritable(int fd)
{
    int flags = fcntl(fd, F_GETFD);
    if (flags < 0 || fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) < 0) {
        VLIBC_LOG(LOG_ERR, "fcntl failed, %m");
    }
}
