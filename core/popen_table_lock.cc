/*
 * Takes the popen table's spin lock, yielding the processor after every 65536 failed tries.
 */
#include <sched.h>

#include "core/popen_table.h"

void VLIBIPopenTableLock()
{
    for (;;) {
        for (int tries = 0; tries < 0x10000; ++tries) {
            if (__atomic_exchange_n(&g_vlibcPopenLock, 1, __ATOMIC_ACQUIRE) == 0) {
                return;
            }
        }
        sched_yield();
    }
}
