/*
 * Looks up the key's slot, then inserts a new pair if the slot's key is null or replaces the value
 * otherwise.
 */
#include "core/sz_hash_internal.h"

int VLIBCSzHashSetValue(VLIBSzHash **pHash, const char *key, const char *value)
{
    if (!pHash || !*pHash || !key || !value) {
        return -1;
    }
    int slot = VLIBISzHashFindSlot(*pHash, key);
    if (slot < 0) {
        return -1;
    }
    if (!VLIBISzHashSlots(*pHash)[slot].key) {
        return VLIBISzHashInsert(pHash, key, value);
    }
    return VLIBISzHashReplaceValue(pHash, slot, key, value);
}
