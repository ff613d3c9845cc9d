/*
 * Probes linearly from the key's home slot, wrapping at the end: with 31 slots, 30 is followed by
 * 0.
 */
#include <string.h>

#include "core/sz_hash_internal.h"

int VLIBISzHashFindKey(const VLIBSzHash *hash, const char *key)
{
    int home = VLIBISzHashKey(key, hash->nSlot);
    if (home < 0) {
        return -1;
    }
    VLIBSzHashSlot *slots = VLIBISzHashSlots(hash);
    int i = home;
    do {
        if (slots[i].key && strcmp(slots[i].key, key) == 0) {
            return i;
        }
        // Only a never-used slot ends the search; a removed one may have keys beyond it.
        if (VLIBISzHashNeverUsed(&slots[i])) {
            return -1;
        }
        i = (i + 1) % hash->nSlot;
    } while (i != home);
    return -1;
}
