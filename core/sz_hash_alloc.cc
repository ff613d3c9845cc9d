/*
 * Starts with 31 slots and a string area of at least 512 bytes.
 */
#include "core/sz_hash_internal.h"

VLIBSzHash *VLIBCSzHashAlloc(int size) { return VLIBISzHashAllocate(31, size > 512 ? size : 512); }
