/*
 * Removed slots are skipped, so they vanish in the new block. Room is not checked here: to must
 * have slots and string space for every live pair.
 */
#include "core/sz_hash_internal.h"

void VLIBISzHashCopyAll(VLIBSzHash *to, const VLIBSzHash *from)
{
    VLIBSzHashSlot *slots = VLIBISzHashSlots(from);
    for (int i = 0; i < from->nSlot; i++) {
        if (slots[i].key) {
            VLIBISzHashStorePair(to, VLIBISzHashFindSlot(to, slots[i].key), slots[i].key,
                                 slots[i].value);
        }
    }
}
