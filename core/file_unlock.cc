/*
 * Drops one reference from each open lock table entry whose bit is in the mask, and unlocks and
 * closes the stream with the last one.
 */
#include <sys/file.h>

#include "core/vlibc_err.h"
#include "core/vlibc_lock.h"

int VLIBCFileUnlock(unsigned int bits)
{
    int result = 0;
    for (VLIBCFileLockEntry *entry = VLIBCFileLockTableGet(); entry->bit != 0; ++entry) {
        if ((entry->bit & bits) == 0 || entry->stream == nullptr) {
            continue;
        }
        if (entry->refCount > 1) {
            --entry->refCount;
            continue;
        }
        if (flock(fileno(entry->stream), LOCK_UN) != 0) {
            // A failure is remembered and the loop goes on, so the other requested locks are still
            // released.
            VLIBC_ERR_SET(VLIBC_ERR_UNLOCK);
            result = -1;
        }
        if (fclose(entry->stream) != 0) {
            VLIBC_ERR_SET(VLIBC_ERR_PCLOSE);
            result = -1;
        }
        entry->stream = nullptr;
        entry->refCount = 0;
    }
    return result;
}
