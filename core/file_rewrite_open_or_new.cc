/*
 * Treats a missing file and a name that is no regular file alike: success, with default owner and
 * mode.
 */
#include "core/vlibc_file_rewrite.h"

int VLIBCFileRewriteOpenOrNew(const char *szFile, FILE **pfp, struct stat *pst)
{
    int opened = VLIBCFileRewriteOpenOld(szFile, pfp, pst);
    if (opened == 0) {
        VLIBCFileRewriteNoRegularFile(pst);
    }
    if (opened == 0 || opened == VLIBC_REWRITE_NO_REGULAR_FILE) {
        *pfp = nullptr;
        opened = 1;
    }
    return opened;
}
