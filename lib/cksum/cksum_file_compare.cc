#include <stdio.h>
#include <string.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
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
    // The scratch file lies in /tmp: read only a file of root, and no more
    // than its first line can need.
    char szText[512];
    if (VLIBCFileTmpRead(VEMO_CKSUM_SCRATCH, szText, sizeof(szText)) < 0) {
        return VLIBC_ERR_OPEN;
    }
    char *end = strchr(szText, '\n');
    if (end == szText) {
        return VEMO_CKSUM_ERR_MISMATCH;
    }
    if (end != NULL) {
        end[1] = '\0';
    }
    return szText[0] == '\0' ? VEMO_CKSUM_ERR_MISMATCH : CompareLine(szText, szCksum, szSize);
}
