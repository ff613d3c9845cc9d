/*
 * Starts a rewrite by opening a uniquely named temporary file next to the target, so that the
 * later rename stays within one directory.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file_rewrite.h"

int VLIBCFileRewriteBegin(VLIBCFileRewrite *pRw, const char *szFile)
{
    int n = snprintf(pRw->szTmp, sizeof(pRw->szTmp), "%s.XXXXXX", szFile);
    // A name that does not fit is a temporary file that cannot be made.
    if (n < 0 || static_cast<size_t>(n) >= sizeof(pRw->szTmp)) {
        pRw->szTmp[0] = '\0';
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        return -1;
    }
    int fd = mkostemp(pRw->szTmp, O_CLOEXEC);
    if (fd < 0) {
        // An empty name tells the abort that there is no file to unlink.
        pRw->szTmp[0] = '\0';
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        return -1;
    }
    pRw->fp = fdopen(fd, "w");
    if (!pRw->fp) {
        // fp is null here, so the abort only unlinks the file and fd must be closed by hand.
        close(fd);
        VLIBCFileRewriteAbort(pRw);
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        return -1;
    }
    return 0;
}
