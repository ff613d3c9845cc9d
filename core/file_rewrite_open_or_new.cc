#include "core/vlibc_file_rewrite.h"

int VLIBIFileRewriteOpenOrNew(const char *szFile, FILE **pfp, struct stat *pst)
{
    int opened = VLIBIFileRewriteOpenOld(szFile, pfp, pst);
    if (opened == 0) {
        VLIBIFileRewriteNoRegularFile(pst);
    }
    if (opened == 0 || opened == VLIBI_REWRITE_NO_REGULAR_FILE) {
        *pfp = nullptr;
        opened = 1;
    }
    return opened;
}
