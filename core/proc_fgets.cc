/*
 * Wraps fgets with up to three tries when a signal interrupts it, and puts the caller's errno back
 * afterwards.
 */
#include <errno.h>

#include "core/vlibc_err.h"
#include "core/vlibc_str.h"

char *VLIBCProcFgets(char *buffer, int size, FILE *stream)
{
    if (buffer == nullptr || size < 1 || stream == nullptr) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return nullptr;
    }
    int savedErrno = errno;
    char *result = nullptr;
    for (int call = 0; call < 3; call++) {
        // End of file also gives null but leaves errno alone, so an old EINTR would look like an
        // interruption.
        errno = 0;
        result = fgets(buffer, size, stream);
        if (result != nullptr || errno != EINTR) {
            break;
        }
    }
    errno = savedErrno;
    return result;
}
