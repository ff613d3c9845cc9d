#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "core/vlibc_proc.h"

namespace {

// 1 when the first 255 bytes of the file, its NULs read as blanks, hold the
// name; 0 when not; -1 when the file cannot be read.
int FileHoldsName(const char *path, const char *name)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        return -1;
    }
    char buf[256] = {};
    ssize_t n = read(fd, buf, sizeof(buf));
    close(fd);
    if (n < 0) {
        VLIBC_ERR_SET(VLIBC_ERR_READ);
        return -1;
    }
    buf[sizeof(buf) - 1] = '\0';
    for (ssize_t i = 0; i + 1 < n; ++i) {
        if (buf[i] == '\0') {
            buf[i] = ' ';
        }
    }
    return strstr(buf, name) != nullptr ? 1 : 0;
}

} // namespace

int VLIBCProcMatchName(unsigned pid, const char *name)
{
    char path[64];
    snprintf(path, sizeof(path), "/proc/%u/cmdline", pid);
    int found = FileHoldsName(path, name);
    if (found != 0) {
        return found > 0 ? 1 : 0;
    }
    snprintf(path, sizeof(path), "/proc/%u/stat", pid);
    return FileHoldsName(path, name) > 0 ? 1 : 0;
}
