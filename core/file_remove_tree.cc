/*
 * Removes a file or a whole directory tree, children before their directory, and treats a name
 * that is already gone as success. Entries are removed relative to the open descriptor of their
 * directory, not by a path built from names.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"

namespace {

// Deeper trees than this are not ours to clear.
const int kMaxDepth = 64;

bool RemoveAt(int dirFd, const char *szName, dev_t dev, int depth)
{
    // Tried without asking for the type first: files and links go here, while a directory fails
    // with EISDIR or EPERM and is handled below.
    if (unlinkat(dirFd, szName, 0) == 0 || errno == ENOENT) {
        return true;
    }
    if (errno != EISDIR && errno != EPERM) {
        return false;
    }
    // Depth counts from 0, so directories at depths 0 to 63 may be entered and one at 64 is
    // refused.
    if (depth >= kMaxDepth) {
        return false;
    }
    int fd = openat(dirFd, szName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_dev != dev) {
        if (fd >= 0) {
            close(fd);
        }
        return false;
    }
    // Once this succeeds the stream owns fd, and closedir closes it.
    DIR *dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return false;
    }
    bool ok = true;
    while (struct dirent *entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        // The call stands before ok so that the remaining entries are still tried after one has
        // failed.
        ok = RemoveAt(dirfd(dir), entry->d_name, dev, depth + 1) && ok;
    }
    closedir(dir);
    return ok && (unlinkat(dirFd, szName, AT_REMOVEDIR) == 0 || errno == ENOENT);
}

} // namespace

int VLIBCFileRemoveTree(const char *szPath)
{
    if (szPath == nullptr) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    struct stat st;
    if (lstat(szPath, &st) != 0) {
        if (errno == ENOENT) {
            return 0;
        }
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        return -1;
    }
    // Never below the file system that holds the name.
    if (!RemoveAt(AT_FDCWD, szPath, st.st_dev, 0)) {
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        return -1;
    }
    return 0;
}
