// Internal: block layout helpers and internal routines of the string hash.
#pragma once

#include "core/vlibc_szhash.h"

struct VLIBSzHashSlot {
    char *key; // NULL: never used (value NULL too) or removed (value kept)
    char *value;
};

// The slots start right after the header; the string area follows them.
inline VLIBSzHashSlot *VLIBISzHashSlots(const VLIBSzHash *hash)
{
    return (VLIBSzHashSlot *)(hash + 1);
}

inline bool VLIBISzHashNeverUsed(const VLIBSzHashSlot *slot) { return !slot->key && !slot->value; }

// A zero-filled block of nSlot slots and cbString string bytes; NULL with
// 0x0200.
VLIBSzHash *VLIBISzHashAllocate(int nSlot, int cbString);

// Home slot of a key: the key's bytes as little-endian 32-bit words, summed
// modulo 2^32, modulo nSlot; 0 for the empty key, -1 for NULL or no slots.
int VLIBISzHashKey(const char *key, int nSlot);

// Slot holding the key, -1 when absent.
int VLIBISzHashFindKey(const VLIBSzHash *hash, const char *key);

// Slot holding the key, or the free slot a new pair of it goes to; -1 when
// there is none.
int VLIBISzHashFindSlot(const VLIBSzHash *hash, const char *key);

// The block to store need more string bytes into: the hash itself, or a new
// rehashed block with more slots or a larger string area. The old block is
// left for the caller to free once the store is done, since the key and
// value being stored may point into it. NULL with 0x0200.
VLIBSzHash *VLIBISzHashEnsureRoom(VLIBSzHash *hash, int need);

// A new block of nSlot slots and cbString string bytes holding every live
// pair of hash (which is not freed); NULL with 0x0200.
VLIBSzHash *VLIBISzHashRehash(const VLIBSzHash *hash, int nSlot, int cbString);

// Re-inserts every live pair of from into to, in slot order.
void VLIBISzHashCopyAll(VLIBSzHash *to, const VLIBSzHash *from);

// Stores a new pair (growing through *pHash); returns its slot or -1.
int VLIBISzHashInsert(VLIBSzHash **pHash, const char *key, const char *value);

// Copies key and value into the string area and points slot at them.
void VLIBISzHashStorePair(VLIBSzHash *hash, int slot, const char *key, const char *value);

// New value for the key at slot (growing through *pHash); returns the key's
// slot or -1.
int VLIBISzHashReplaceValue(VLIBSzHash **pHash, int slot, const char *key, const char *value);
