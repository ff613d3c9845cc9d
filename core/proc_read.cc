/*
 * Wraps read in the shared retry helper; a short count is returned as it is.
 */
#include <unistd.h>

#include "core/proc_internal.h"
#include "core/vlibc_proc.h"

ssize_t VLIBCProcRead(int fd, void *buffer, size_t count)
{
    return VLIBIProcRetryIo(fd, buffer, count, [&] { return read(fd, buffer, count); });
}
