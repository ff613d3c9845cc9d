#include <limits.h>
#include <stdint.h>

#include "core/sz_hash_internal.h"
#include "core/vlibc_err.h"

VLIBSzHash *VLIBISzHashEnsureRoom(VLIBSzHash *hash, int need)
{
    int64_t nSlot = hash->nSlot;
    if ((float)(hash->nSlot - hash->nItem) / (float)hash->nSlot < 0.25f) {
        nSlot = 4 * nSlot - 5;
    }
    if (need < hash->cbFree && nSlot == hash->nSlot) {
        return hash;
    }
    int64_t cbString = hash->cbTotal;
    if (need >= hash->cbFree) {
        int64_t average = hash->nItem ? (int64_t)((float)hash->cbTotal / (float)hash->nItem) : need;
        cbString = hash->cbTotal + average * (hash->nSlot - hash->nItem) + need;
    }
    // Slot count and string area are ints: a size that no block can have
    // is a memory refusal, never a wrapped size.
    if (nSlot > INT_MAX / 16 || cbString > INT_MAX) {
        VLIBC_ERR_SET(VLIBC_ERR_MEMORY);
        return nullptr;
    }
    return VLIBISzHashRehash(hash, (int)nSlot, (int)cbString);
}
