/*
 * Allocates first and copies after; on failure the old hash is still intact.
 */
#include "core/sz_hash_internal.h"

VLIBSzHash *VLIBISzHashRehash(const VLIBSzHash *hash, int nSlot, int cbString)
{
    VLIBSzHash *grown = VLIBISzHashAllocate(nSlot, cbString);
    if (grown) {
        VLIBISzHashCopyAll(grown, hash);
    }
    return grown;
}
