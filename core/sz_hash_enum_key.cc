/*
 * Counts the live keys and, given a list, pushes each one in slot order, not insertion order. A
 * failed push returns -1 and leaves earlier keys pushed.
 */
#include "core/sz_hash_internal.h"

int VLIBCSzHashEnumKey(const VLIBSzHash *hash, VLIBSzList **pList)
{
    if (!hash) {
        return -1;
    }
    if (hash->nItem == 0) {
        return 0;
    }
    int count = 0;
    VLIBSzHashSlot *slots = VLIBISzHashSlots(hash);
    for (int i = 0; i < hash->nSlot; i++) {
        if (!slots[i].key) {
            continue;
        }
        if (pList && VLIBCSzListPush(pList, slots[i].key) < 0) {
            return -1;
        }
        count++;
    }
    return count;
}
