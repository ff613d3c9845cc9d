/*
 * Discards an unfinished rewrite and clears its fields, so a second call finds nothing to do.
 */
#include <errno.h>
#include <unistd.h>

#include "core/vlibc_file_rewrite.h"

void VLIBCFileRewriteAbort(VLIBCFileRewrite *pRw)
{
    // fclose and unlink may change errno, which must still describe the caller's failure.
    int savedErrno = errno;
    if (pRw->fp) {
        fclose(pRw->fp);
        pRw->fp = nullptr;
    }
    if (pRw->szTmp[0] != '\0') {
        unlink(pRw->szTmp);
        pRw->szTmp[0] = '\0';
    }
    errno = savedErrno;
}
