#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "lib/cksum/vemo_cksum.h"

// Root writes these files in /tmp: a link planted at the name would be
// followed, and a file planted there would stay writable by its owner
// between our write and our read-back. So the name is cleared and the file
// made anew; in a sticky /tmp nobody else can remove or replace it after.
FILE *VEMOCksumScratchCreate(const char *szPath)
{
    if (unlink(szPath) != 0 && errno != ENOENT) {
        return NULL;
    }
    int fd = open(szPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return NULL;
    }
    FILE *fp = fdopen(fd, "w");
    if (fp == NULL) {
        int err = errno;
        close(fd);
        errno = err;
    }
    return fp;
}
