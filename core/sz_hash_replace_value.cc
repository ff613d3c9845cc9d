/*
 * Overwrites a value in place when the new one fits, otherwise appends it to the string area,
 * possibly in a grown block.
 */
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "core/sz_hash_internal.h"
#include "core/vlibc_err.h"

int VLIBISzHashReplaceValue(VLIBSzHash **pHash, int slot, const char *key, const char *value)
{
    VLIBSzHash *hash = *pHash;
    char *old = VLIBISzHashSlots(hash)[slot].value;
    size_t cbValue = strlen(value) + 1;
    // The current string sets the limit: after "abcdef" became "ab", "abcd" needs 5 bytes against
    // 3 and is appended.
    if (cbValue <= strlen(old) + 1) {
        memmove(old, value, cbValue);
        return slot;
    }
    if (cbValue > INT_MAX / 4) {
        VLIBC_ERR_SET(VLIBC_ERR_MEMORY);
        return -1;
    }
    VLIBSzHash *room = VLIBISzHashEnsureRoom(hash, (int)cbValue);
    if (!room) {
        return -1;
    }
    if (room != hash) {
        // Another slot count moves keys, so the old index is void in the new block.
        slot = VLIBISzHashFindKey(room, key);
    }
    VLIBSzHashSlot *s = &VLIBISzHashSlots(room)[slot];
    s->value = room->pszNext;
    memmove(s->value, value, cbValue);
    room->pszNext += cbValue;
    room->cbFree -= (int)cbValue;
    if (room != hash) {
        free(hash);
        *pHash = room;
    }
    return slot;
}
