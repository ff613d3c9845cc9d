/*
 * Removes item 0; VLIBCSzListRemove rejects a null or empty list.
 */
#include "core/vlibc_szlist.h"

char *VLIBCSzListRemoveFirst(VLIBSzList *list) { return VLIBCSzListRemove(list, 0); }
