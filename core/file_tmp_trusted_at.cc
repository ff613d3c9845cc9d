#include <libgen.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/vlibc_file.h"

// The folder must keep others from replacing the file: a sticky folder such
// as /tmp, or one of ours that nobody else may write.
static bool FolderKeepsFile(const char *szPath)
{
    char szDir[4096];
    if (snprintf(szDir, sizeof(szDir), "%s", szPath) >= (int)sizeof(szDir)) {
        return false;
    }
    struct stat st;
    if (lstat(dirname(szDir), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return false;
    }
    return (st.st_mode & S_ISVTX) != 0 ||
           (st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0);
}

int VLIBCFileTmpTrustedAt(const char *szPath)
{
    struct stat st;
    return szPath && lstat(szPath, &st) == 0 && VLIBIFileTmpTrusted(&st) == 1 &&
                   FolderKeepsFile(szPath)
               ? 1
               : 0;
}
