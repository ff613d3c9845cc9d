/*
 * Picks the passwd buffer size; sysconf gives -1 when the system states no limit.
 */
#include <unistd.h>

#include "core/cred_internal.h"

size_t VLIBICredRecordSize()
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    return size > 0 ? static_cast<size_t>(size) : 16384;
}
