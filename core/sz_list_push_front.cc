/*
 * Inserts at index 0, unless the list is sorted and its order decides the place.
 */
#include "core/vlibc_szlist.h"

int VLIBCSzListPushFront(VLIBSzList **pList, const char *str)
{
    return VLIBCSzListInsert(pList, 0, str);
}
