/*
 * Supplies the process's real user and group and mode 0644 where no regular file exists to copy
 * them from.
 */
#include <unistd.h>

#include "core/vlibc_file_rewrite.h"

int VLIBCFileRewriteNoRegularFile(struct stat *pst)
{
    pst->st_uid = getuid();
    pst->st_gid = getgid();
    pst->st_mode = 0644;
    return VLIBC_REWRITE_NO_REGULAR_FILE;
}
