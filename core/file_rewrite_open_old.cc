#include <errno.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file_rewrite.h"

int VLIBIFileRewriteOpenOld(const char *szFile, FILE **pfp, struct stat *pst)
{
    FILE *fp = fopen(szFile, "re");
    if (!fp) {
        // Only a file that is not there may be created afresh: one that
        // merely cannot be opened still holds its settings.
        if (errno == ENOENT) {
            return 0;
        }
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        return -1;
    }
    if (fstat(fileno(fp), pst) < 0) {
        fclose(fp);
        VLIBC_ERR_SET(VLIBC_ERR_STAT);
        return -1;
    }
    if (S_ISDIR(pst->st_mode)) {
        fclose(fp);
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        return -1;
    }
    *pfp = fp;
    return 1;
}
