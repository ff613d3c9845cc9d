/*
 * Reads a file that passes the checks of VLIBCFileTmpTrustedOpen into the caller's buffer as a
 * NUL-terminated string; content beyond cbBuf - 1 bytes is left unread.
 */
#include <fcntl.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_proc.h"

int VLIBCFileTmpRead(const char *szPath, char *szBuf, int cbBuf)
{
    if (szPath == nullptr || szBuf == nullptr || cbBuf < 1) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    int fd = VLIBCFileTmpTrustedOpen(szPath);
    if (fd < 0) {
        return -1;
    }
    size_t total = 0;
    // One byte is kept back for the final NUL: a cbBuf of 1 reads nothing and gives an empty
    // string.
    size_t room = static_cast<size_t>(cbBuf) - 1;
    while (total < room) {
        ssize_t n = VLIBCProcRead(fd, szBuf + total, room - total);
        if (n < 0) {
            close(fd);
            VLIBC_ERR_SET(VLIBC_ERR_READ);
            return -1;
        }
        if (n == 0) {
            break;
        }
        total += static_cast<size_t>(n);
    }
    close(fd);
    szBuf[total] = '\0';
    return static_cast<int>(total);
}
