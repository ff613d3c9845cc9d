#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file_rewrite.h"

int VLIBCFileRewriteOpenOld(const char *szFile, FILE **pfp, struct stat *pst)
{
    // A link is not followed and a FIFO or device never blocks the open: the
    // settings may sit at a fixed name in a shared directory.
    int fd = open(szFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // Only a file that is not there may be created afresh: one that
        // merely cannot be opened still holds its settings.
        if (errno == ENOENT) {
            return 0;
        }
        if (errno == ELOOP) {
            return VLIBCFileRewriteNoRegularFile(pst);
        }
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        return -1;
    }
    if (fstat(fd, pst) < 0) {
        close(fd);
        VLIBC_ERR_SET(VLIBC_ERR_STAT);
        return -1;
    }
    if (S_ISDIR(pst->st_mode)) {
        close(fd);
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        return -1;
    }
    if (!S_ISREG(pst->st_mode)) {
        close(fd);
        return VLIBCFileRewriteNoRegularFile(pst);
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE *fp = fdopen(fd, "r");
    if (!fp) {
        close(fd);
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        return -1;
    }
    *pfp = fp;
    return 1;
}
