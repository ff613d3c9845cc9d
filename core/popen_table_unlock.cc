/*
 * Frees the table lock; the release store makes the holder's changes visible to the next one.
 */
#include "core/popen_table.h"

void VLIBIPopenTableUnlock() { __atomic_store_n(&g_vlibcPopenLock, 0, __ATOMIC_RELEASE); }
