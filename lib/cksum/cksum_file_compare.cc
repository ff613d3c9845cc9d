#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "lib/cksum/cksum_field.h"
#include "lib/cksum/vemo_cksum.h"

namespace {

// Both fields of the tool's first line as texts.
int CompareLine(const char *szLine, const char *szCksum, const char *szSize)
{
    char szField1[16];
    char szField2[16];
    const char *p = VEMOICksumFieldRead(szLine, szField1, 15);
    if (p == NULL || VEMOICksumFieldRead(p, szField2, 15) == NULL) {
        return VEMO_CKSUM_ERR_MISMATCH;
    }
    if (strcmp(szField1, szCksum) != 0 || strcmp(szField2, szSize) != 0) {
        return VEMO_CKSUM_ERR_MISMATCH;
    }
    return 0;
}

} // namespace

int VEMOCksumFileCompare(const char *szCksum, const char *szSize)
{
    // The scratch file lies in /tmp: never follow a link planted there.
    int fd = open(VEMO_CKSUM_SCRATCH, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    FILE *fp = fd < 0 ? NULL : fdopen(fd, "r");
    if (fp == NULL) {
        if (fd >= 0) {
            close(fd);
        }
        return VLIBC_ERR_OPEN;
    }
    char szLine[512];
    int err = VEMO_CKSUM_ERR_MISMATCH;
    if (fgets(szLine, sizeof(szLine), fp) != NULL && szLine[0] != '\n') {
        err = CompareLine(szLine, szCksum, szSize);
    }
    fclose(fp);
    return err;
}
