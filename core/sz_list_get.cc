/*
 * Returns an item by index as a pointer into the list's block, valid only while that block lives.
 */
#include "core/sz_list_internal.h"
#include "core/vlibc_err.h"

char *VLIBCSzListGet(const VLIBSzList *list, int index)
{
    if (!list || index < 0 || index >= list->nItem) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return nullptr;
    }
    return VLIBISzListItems(list)[index];
}
