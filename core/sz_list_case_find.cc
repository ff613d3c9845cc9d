/*
 * Finds an item in Unicode order: a byte-sorted list is refused, while an unsorted one is scanned.
 */
#include "core/sz_list_internal.h"
#include "core/vlibc_err.h"

int VLIBCSzListCaseFind(const VLIBSzList *list, const char *str)
{
    if (!list || !str || list->sortType == VLIBC_SZLIST_SORT_BYTE) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    return VLIBISzListLookup(list, str, VLIBC_SZLIST_SORT_UNICODE, nullptr);
}
