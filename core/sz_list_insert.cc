#include <limits.h>
#include <stdint.h>
#include <string.h>

#include "core/sz_list_internal.h"
#include "core/vlibc_err.h"

// Where a sorted list puts str: before an equal item, else at the insertion
// point.
static int VLIBISzListSortedIndex(const VLIBSzList *list, const char *str)
{
    int at = VLIBISzListBinarySearch(list, str, list->sortType, nullptr);
    return at >= 0 ? at : ~at;
}

int VLIBCSzListInsert(VLIBSzList **pList, int index, const char *str)
{
    if (!pList || !*pList || !str || index < 0) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    VLIBSzList *list = *pList;
    if (list->sortType == VLIBC_SZLIST_SORT_BYTE || list->sortType == VLIBC_SZLIST_SORT_UNICODE) {
        index = VLIBISzListSortedIndex(list, str);
    }
    size_t cbStr = strlen(str) + 1;
    int64_t need = (int64_t)cbStr + (int64_t)sizeof(char *);
    if (index >= list->nItem) {
        need += (int64_t)(index - list->nItem) * (int64_t)sizeof(char *);
    }
    // The block size is an int: a need that no block can hold is a memory
    // refusal, never a wrapped size.
    if (need > INT_MAX / 2) {
        VLIBC_ERR_SET(VLIBC_ERR_MEMORY);
        return -1;
    }
    while (list->cbFree < need) {
        VLIBSzList *grown = VLIBISzListExpand(list);
        if (!grown) {
            return -1;
        }
        list = *pList = grown;
    }
    list->pszStrLow -= cbStr;
    memcpy(list->pszStrLow, str, cbStr);
    char **items = VLIBISzListItems(list);
    if (index < list->nItem) {
        memmove(&items[index + 1], &items[index], (size_t)(list->nItem - index) * sizeof(char *));
        list->nItem++;
    } else {
        for (int i = list->nItem; i < index; i++) {
            items[i] = list->pszEmpty;
        }
        list->nItem = index + 1;
    }
    items[index] = list->pszStrLow;
    list->cbFree -= (int)need;
    return index;
}
