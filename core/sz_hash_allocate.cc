/*
 * Lays out header, slots and string area in a single zeroed block, so one free releases everything
 * and each slot starts as never used.
 */
#include <stdint.h>
#include <stdlib.h>

#include "core/sz_hash_internal.h"
#include "core/vlibc_err.h"

VLIBSzHash *VLIBISzHashAllocate(int nSlot, int cbString)
{
    if (nSlot < 1 || cbString < 0) {
        VLIBC_ERR_SET(VLIBC_ERR_MEMORY);
        return nullptr;
    }
    size_t size = sizeof(VLIBSzHash) + (size_t)nSlot * sizeof(VLIBSzHashSlot) + (size_t)cbString;
    VLIBSzHash *hash = (VLIBSzHash *)calloc(1, size);
    if (!hash) {
        VLIBC_ERR_SET(VLIBC_ERR_MEMORY);
        return nullptr;
    }
    hash->cbTotal = cbString;
    hash->cbFree = cbString;
    hash->nSlot = nSlot;
    // The string area begins right behind the last slot; new strings are appended from here.
    hash->pszNext = (char *)(VLIBISzHashSlots(hash) + nSlot);
    return hash;
}
