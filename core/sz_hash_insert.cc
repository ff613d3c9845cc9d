/*
 * Makes room for both strings, picks a slot, stores the pair and only then swaps *pHash to a grown
 * block. On failure *pHash stays as it was.
 */
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "core/sz_hash_internal.h"
#include "core/vlibc_err.h"

int VLIBISzHashInsert(VLIBSzHash **pHash, const char *key, const char *value)
{
    size_t need = strlen(key) + 1 + strlen(value) + 1;
    // Bounds the size before the cast to int; "ab" with "xyz" needs 3 + 4 = 7 bytes.
    if (need > INT_MAX / 4) {
        VLIBC_ERR_SET(VLIBC_ERR_MEMORY);
        return -1;
    }
    VLIBSzHash *hash = *pHash;
    VLIBSzHash *room = VLIBISzHashEnsureRoom(hash, (int)need);
    if (!room) {
        return -1;
    }
    int slot = VLIBISzHashFindSlot(room, key);
    if (slot < 0) { // cannot happen: a quarter of the slots is kept free
        if (room != hash) {
            free(room);
        }
        return -1;
    }
    VLIBISzHashStorePair(room, slot, key, value);
    if (room != hash) {
        free(hash);
        *pHash = room;
    }
    return slot;
}
