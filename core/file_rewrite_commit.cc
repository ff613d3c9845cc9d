/*
 * Finishes a rewrite by renaming the temporary file over the target, after its data has been
 * flushed to disk.
 */
#include <stdio.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file_rewrite.h"

int VLIBCFileRewriteCommit(VLIBCFileRewrite *pRw, const char *szFile, uid_t uid, gid_t gid,
                           mode_t mode)
{
    int fd = fileno(pRw->fp);
    // The owner is set before the mode because changing the owner can clear the set-user-ID and
    // set-group-ID bits.
    if (fflush(pRw->fp) != 0 || fsync(fd) < 0 || fchown(fd, uid, gid) < 0 ||
        fchmod(fd, mode & 07777) < 0) {
        VLIBCFileRewriteAbort(pRw);
        VLIBC_ERR_SET(VLIBC_ERR_WRITE);
        return -1;
    }
    FILE *fp = pRw->fp;
    // fclose ends the stream even when it fails, so the abort must not close it again.
    pRw->fp = nullptr;
    if (fclose(fp) != 0) {
        VLIBCFileRewriteAbort(pRw);
        VLIBC_ERR_SET(VLIBC_ERR_WRITE);
        return -1;
    }
    if (rename(pRw->szTmp, szFile) < 0) {
        VLIBCFileRewriteAbort(pRw);
        VLIBC_ERR_SET(VLIBC_ERR_RENAME);
        return -1;
    }
    pRw->szTmp[0] = '\0';
    return 0;
}
