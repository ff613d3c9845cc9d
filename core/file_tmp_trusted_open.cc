#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"

namespace {

// The folder must keep others from replacing the file: a sticky folder such
// as /tmp, or one that nobody else may write, and either way one of ours.
bool FolderKeepsFile(const struct stat *pst)
{
    return S_ISDIR(pst->st_mode) && pst->st_uid == geteuid() &&
           ((pst->st_mode & S_ISVTX) != 0 || (pst->st_mode & (S_IWGRP | S_IWOTH)) == 0);
}

// The folder of szPath, reached without following its last name, as a
// descriptor; *pszName points at the file's name in szPath. -1 (errno set).
int FolderOpen(const char *szPath, const char **pszName)
{
    const char *slash = strrchr(szPath, '/');
    char szDir[4096] = ".";
    if (slash != nullptr) {
        size_t len = slash == szPath ? 1 : static_cast<size_t>(slash - szPath);
        if (len >= sizeof szDir) {
            errno = ENAMETOOLONG;
            return -1;
        }
        memcpy(szDir, szPath, len);
        szDir[len] = '\0';
    }
    *pszName = slash != nullptr ? slash + 1 : szPath;
    return open(szDir, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace

int VLIBCFileTmpTrustedOpen(const char *szPath)
{
    if (szPath == nullptr) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    const char *szName = nullptr;
    int dirFd = FolderOpen(szPath, &szName);
    if (dirFd < 0) {
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        return -1;
    }
    // The file is opened in the folder just tested: a name swapped in
    // between cannot take another folder's file.
    struct stat st;
    int fd = -1;
    if (fstat(dirFd, &st) != 0 || !FolderKeepsFile(&st)) {
        errno = EPERM;
    } else {
        fd = VLIBIFileRegularOpenAt(dirFd, szName);
        if (fd >= 0 && (fstat(fd, &st) != 0 || !VLIBIFileTmpTrusted(&st))) {
            close(fd);
            fd = -1;
            errno = EPERM;
        }
    }
    int err = errno;
    close(dirFd);
    errno = err;
    if (fd < 0) {
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
    }
    return fd;
}
