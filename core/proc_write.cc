/*
 * Wraps write in the shared retry helper; a partial write is returned, not continued.
 */
#include <unistd.h>

#include "core/proc_internal.h"
#include "core/vlibc_proc.h"

ssize_t VLIBCProcWrite(int fd, const void *buffer, size_t count)
{
    return VLIBIProcRetryIo(fd, buffer, count, [&] { return write(fd, buffer, count); });
}
