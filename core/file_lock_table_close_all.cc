#include "core/vlibc_lock.h"

// Closing the descriptor without LOCK_UN leaves the flock with the other
// holders of the open file (the parent after a fork).
int VLIBCFileLockTableCloseAll()
{
    int result = 0;
    for (VLIBCFileLockEntry *entry = VLIBCFileLockTableGet(); entry->bit != 0; ++entry) {
        if (entry->stream != nullptr && fclose(entry->stream) != 0) {
            result = -1;
        }
        entry->stream = nullptr;
        entry->refCount = 0;
    }
    return result;
}
