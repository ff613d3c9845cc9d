#include <stdlib.h>

#include "core/sz_list_internal.h"
#include "core/vlibc_err.h"
#include "core/vlibc_unicode.h"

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
            // Without a collator no pair can be compared: the list stays as
            // it was, unsorted, with the collator's code set.
            if (!VLIBCUnicodeOpenCollator()) {
                return;
            }
            cmp = VLIBISzListCmpUnicode;
        }
        if (cmp) {
            VLIBISzListCompact(list);
            qsort(VLIBISzListItems(list), (size_t)list->nItem, sizeof(char *), cmp);
        }
    }
    list->sortType = sortType;
}
