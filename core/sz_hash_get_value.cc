/*
 * The result points into the hash's block and dies when growth replaces that block.
 */
#include "core/sz_hash_internal.h"

char *VLIBCSzHashGetValue(const VLIBSzHash *hash, const char *key)
{
    if (!hash || !key) {
        return nullptr;
    }
    int slot = VLIBISzHashFindKey(hash, key);
    return slot < 0 ? nullptr : VLIBISzHashSlots(hash)[slot].value;
}
