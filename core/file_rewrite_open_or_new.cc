#include <unistd.h>

#include "core/vlibc_file_rewrite.h"

int VLIBIFileRewriteOpenOrNew(const char *szFile, FILE **pfp, struct stat *pst)
{
    int opened = VLIBIFileRewriteOpenOld(szFile, pfp, pst);
    if (opened == 0) {
        *pfp = nullptr;
        pst->st_uid = getuid();
        pst->st_gid = getgid();
        pst->st_mode = 0644;
        opened = 1;
    }
    return opened;
}
