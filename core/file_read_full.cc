/*
 * Reads until count bytes have arrived or the input ends, so a result from 0 to below count means
 * the end was reached.
 */
#include <errno.h>
#include <unistd.h>

#include "core/vlibc_file.h"

ssize_t VLIBCFileReadFull(int fd, void *pBuf, size_t count)
{
    char *p = static_cast<char *>(pBuf);
    size_t done = 0;
    while (done < count) {
        ssize_t n = read(fd, p + done, count - done);
        // A signal came before any data was read; the same read is tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}
