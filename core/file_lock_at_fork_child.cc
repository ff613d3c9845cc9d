/*
 * Resets the lock table in a forked child, including the modes that closing the streams leaves
 * behind.
 */
#include "core/vlibc_lock.h"

void VLIBIFileLockAtForkChild()
{
    VLIBCFileLockTableCloseAll();
    for (VLIBCFileLockEntry *entry = VLIBCFileLockTableGet(); entry->bit != 0; ++entry) {
        entry->mode = 0;
    }
}
