#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"

namespace {

// Removing and creating may race with a planter; a few rounds settle it.
const int kAttempts = 4;

// The trusted file at the name; -1 with errno EEXIST when something else
// stands there, else the failure of open (ENOENT: nothing there).
int OpenExisting(const char *szPath, int flags)
{
    int fd = open(szPath, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // ELOOP: a link; EISDIR: a folder opened for writing; ENXIO: a FIFO
        // without reader opened for writing.
        if (errno == ELOOP || errno == EISDIR || errno == ENXIO) {
            errno = EEXIST;
        }
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !VLIBIFileTmpTrusted(&st)) {
        close(fd);
        errno = EEXIST;
        return -1;
    }
    return fd;
}

// A new file of the given mode, whatever the umask; -1 with errno EEXIST
// when something was planted at the name meanwhile.
int CreateNew(const char *szPath, int flags, mode_t mode)
{
    int fd = open(szPath, flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
    if (fd >= 0 && fchmod(fd, mode & 07777) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

} // namespace

int VLIBCFileTmpOpen(const char *szPath, int flags, mode_t mode)
{
    if (szPath == nullptr || (flags & ~(O_ACCMODE | O_TRUNC | O_APPEND)) != 0) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    // O_TRUNC only once the file is known to be trusted.
    int openFlags = flags & ~O_TRUNC;
    for (int attempt = 0; attempt < kAttempts; attempt++) {
        int fd = OpenExisting(szPath, openFlags);
        if (fd >= 0) {
            if ((flags & O_TRUNC) != 0 && ftruncate(fd, 0) != 0) {
                close(fd);
                break;
            }
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        if (errno == EEXIST) {
            if (VLIBCFileRemoveTree(szPath) != 0) {
                break;
            }
        } else if (errno != ENOENT) {
            break;
        }
        fd = CreateNew(szPath, openFlags, mode);
        if (fd >= 0) {
            return fd;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    VLIBC_ERR_SET(VLIBC_ERR_OPEN);
    return -1;
}
