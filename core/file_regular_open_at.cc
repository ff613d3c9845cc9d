#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"

int VLIBIFileRegularOpenAt(int dirFd, const char *szName)
{
    if (szName == nullptr) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    int fd = openat(dirFd, szName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        return -1;
    }
    // Reads of a regular file never block; the flag only kept the open
    // from waiting on a FIFO or a device.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}
