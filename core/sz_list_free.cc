/*
 * Releases a list with a single free, since header, pointers and strings share one block.
 */
#include <stdlib.h>

#include "core/vlibc_szlist.h"

void VLIBCSzListFree(VLIBSzList *list) { free(list); }
