/*
 * Allocates a list as one block of at least 512 bytes, header included, and sets it up empty and
 * unsorted.
 */
#include <stdlib.h>

#include "core/sz_list_internal.h"
#include "core/vlibc_err.h"

VLIBSzList *VLIBCSzListAlloc(int size)
{
    int cbTotal = size > 512 ? size : 512;
    VLIBSzList *list = (VLIBSzList *)malloc(cbTotal);
    if (!list) {
        VLIBC_ERR_SET(VLIBC_ERR_MEMORY);
        return nullptr;
    }
    VLIBISzListInit(list, cbTotal, VLIBC_SZLIST_UNSORTED);
    return list;
}
