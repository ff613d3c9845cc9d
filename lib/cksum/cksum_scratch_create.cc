#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "core/vlibc_file.h"
#include "lib/cksum/vemo_cksum.h"

// Root writes these files in /tmp, where a user may have planted anything
// at the name first: only a file of root is written (core's fixed-name
// opener), and in a sticky /tmp nobody else can replace it after.
FILE *VEMOCksumScratchCreate(const char *szPath)
{
    int fd = VLIBCFileTmpOpen(szPath, O_WRONLY | O_TRUNC, 0600);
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
