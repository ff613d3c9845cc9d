// String hash of the core support library.
//
// One zero-filled heap block holds the header, nSlot {key, value} slots
// (open addressing, linear probing) and the string area (growing upward).
// Stores may grow and rehash the block, so they take the hash by address.
#pragma once

#include "core/vlibc_szlist.h"

// The block's header; the slots and then the string area follow it.
struct VLIBSzHash {
    int cbTotal;   // size of the string area
    int cbFree;    // bytes of the string area not yet used
    int nSlot;     // number of slots
    int nItem;     // number of live pairs
    char *pszNext; // next free byte of the string area
};

VLIBSzHash *VLIBCSzHashAlloc(int size);
void VLIBCSzHashFree(VLIBSzHash *hash);
char *VLIBCSzHashGetValue(const VLIBSzHash *hash, const char *key);
int VLIBCSzHashSetValue(VLIBSzHash **pHash, const char *key, const char *value);
char *VLIBCSzHashRemoveKey(VLIBSzHash *hash, const char *key);
int VLIBCSzHashEnumKey(const VLIBSzHash *hash, VLIBSzList **pList);
