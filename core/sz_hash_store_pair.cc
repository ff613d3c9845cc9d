/*
 * Copies key and value, each with its NUL, back to back at pszNext; room must already be there, as
 * none is checked.
 */
#include <string.h>

#include "core/sz_hash_internal.h"

void VLIBISzHashStorePair(VLIBSzHash *hash, int slot, const char *key, const char *value)
{
    size_t cbKey = strlen(key) + 1;
    size_t cbValue = strlen(value) + 1;
    VLIBSzHashSlot *s = &VLIBISzHashSlots(hash)[slot];
    s->key = hash->pszNext;
    memmove(s->key, key, cbKey);
    s->value = s->key + cbKey;
    memmove(s->value, value, cbValue);
    // Key "ab" and value "c" take 3 + 2 = 5 bytes.
    hash->pszNext += cbKey + cbValue;
    hash->cbFree -= (int)(cbKey + cbValue);
    hash->nItem++;
}
