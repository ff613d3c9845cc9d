/*
 * Slots and strings share the block, so earlier key and value pointers die with it.
 */
#include <stdlib.h>

#include "core/vlibc_szhash.h"

void VLIBCSzHashFree(VLIBSzHash *hash) { free(hash); }
