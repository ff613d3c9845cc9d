#include <unistd.h>

#include "core/vlibc_file.h"

// A second link could make the file another one of root's files (a hard
// link planted at the name), and a write bit for others would let its
// planter change what root reads back.
int VLIBIFileTmpTrusted(const struct stat *pst)
{
    return S_ISREG(pst->st_mode) && pst->st_uid == geteuid() && pst->st_nlink == 1 &&
                   (pst->st_mode & (S_IWGRP | S_IWOTH)) == 0
               ? 1
               : 0;
}
