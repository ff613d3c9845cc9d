/*
 * Turns an error number into text. The GNU strerror_r may return a fixed string and leave buf
 * untouched, so callers must use the returned pointer.
 */
#include <string.h>

#include "core/cred_internal.h"

const char *VLIBICredErrorText(int err, char *buf, size_t size)
{
    return strerror_r(err, buf, size);
}
