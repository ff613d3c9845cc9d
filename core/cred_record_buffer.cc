/*
 * Allocates the buffer that the passwd lookups fill.
 */
#include <errno.h>
#include <stdlib.h>

#include "core/cred_internal.h"
#include "core/vlibc_err.h"

char *VLIBICredRecordBuffer(size_t *size)
{
    *size = VLIBICredRecordSize();
    char *buf = static_cast<char *>(malloc(*size));
    // The size is already stored in *size when malloc fails, so callers must test the pointer, not
    // the size.
    if (buf == nullptr) {
        char text[8192];
        VLIBI_CRED_LOG("ERROR: malloc(%ld) [%s]", static_cast<long>(*size),
                       VLIBICredErrorText(errno, text, sizeof(text)));
    }
    return buf;
}
