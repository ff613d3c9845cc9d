#include <stdlib.h>

#include "core/sz_list_internal.h"
#include "core/vlibc_err.h"

void VLIBCSzListSort(VLIBSzList *list, int sortType)
{
    if (!list) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return;
    }
    if (list->sortType == VLIBC_SZLIST_UNSORTED) {
        int (*cmp)(const void *, const void *) = nullptr;
        if (sortType & VLIBC_SZLIST_SORT_BYTE) {
            cmp = VLIBISzListCmpStr;
        } else if (sortType & VLIBC_SZLIST_SORT_UNICODE) {
            cmp = VLIBISzListCmpUnicode;
        }
        if (cmp) {
            VLIBISzListCompact(list);
            qsort(VLIBISzListItems(list), (size_t)list->nItem, sizeof(char *), cmp);
        }
    }
    list->sortType = sortType;
}
