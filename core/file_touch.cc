#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "core/vlibc_flags.h"

// Markers live at fixed names in shared directories: the file is created
// exclusively and never through a symbolic link, and nothing that is not a
// regular file (a planted link, a FIFO, a device) is opened.
int VLIBCFileTouch(const char *path)
{
    if (!path) {
        VLIBC_LOG(LOG_ERR, "Bad parameters");
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    struct stat st;
    if (lstat(path, &st) == 0) {
        if (S_ISREG(st.st_mode)) {
            return 0;
        }
        errno = S_ISDIR(st.st_mode) ? EISDIR : EEXIST;
    } else {
        int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            close(fd);
            return 0;
        }
        // Created by someone else meanwhile: fine when it is a regular file.
        if (errno == EEXIST && lstat(path, &st) == 0 && S_ISREG(st.st_mode)) {
            return 0;
        }
    }
    VLIBC_LOG(LOG_ERR, "file exist: %s, errno=%m", path);
    VLIBC_ERR_SET(VLIBC_ERR_OPEN);
    return -1;
}
