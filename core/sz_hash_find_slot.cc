#include <string.h>

#include "core/sz_hash_internal.h"

int VLIBISzHashFindSlot(const VLIBSzHash *hash, const char *key)
{
    int home = VLIBISzHashKey(key, hash->nSlot);
    if (home < 0) {
        return -1;
    }
    VLIBSzHashSlot *slots = VLIBISzHashSlots(hash);
    if (VLIBISzHashNeverUsed(&slots[home]) ||
        (slots[home].key && strcmp(slots[home].key, key) == 0)) {
        return home;
    }
    // A removed home slot is passed over: the first free slot after it is
    // remembered, but a slot further on that holds the key wins.
    int remembered = -1;
    for (int i = (home + 1) % hash->nSlot; i != home; i = (i + 1) % hash->nSlot) {
        if (slots[i].key && strcmp(slots[i].key, key) == 0) {
            return i;
        }
        if (!slots[i].key && remembered < 0) {
            remembered = i;
        }
        if (VLIBISzHashNeverUsed(&slots[i])) {
            break;
        }
    }
    return remembered;
}
