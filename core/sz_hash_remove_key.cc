#include "core/sz_hash_internal.h"

char *VLIBCSzHashRemoveKey(VLIBSzHash *hash, const char *key)
{
    if (!hash || !key) {
        return nullptr;
    }
    int slot = VLIBISzHashFindKey(hash, key);
    if (slot < 0) {
        return nullptr;
    }
    VLIBSzHashSlot *s = &VLIBISzHashSlots(hash)[slot];
    s->key = nullptr; // the value pointer stays: the slot was used
    hash->nItem--;
    return s->value;
}
