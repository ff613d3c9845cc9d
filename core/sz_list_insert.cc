#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "core/sz_list_internal.h"
#include "core/vlibc_err.h"

// Where a sorted list puts str: before an equal item, else at the insertion
// point; -1 when a comparison failed (its code is set), since the place is
// then unknown.
static int VLIBISzListSortedIndex(const VLIBSzList *list, const char *str)
{
    bool failed = false;
    int at = VLIBISzListBinarySearch(list, str, list->sortType, &failed);
    if (failed) {
        return -1;
    }
    return at >= 0 ? at : ~at;
}

// Whether the text lies inside the list's block (an item of the list itself).
static bool VLIBISzListHolds(const VLIBSzList *list, const char *str)
{
    return str >= (const char *)list && str < VLIBISzListEnd(list);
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
        if (index < 0) {
            return -1;
        }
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
    // A text taken from the list itself must outlive the growth: the block
    // that holds it is freed only after the copy.
    VLIBSzList *source = nullptr;
    while (list->cbFree < need) {
        VLIBSzList *grown = VLIBISzListExpand(list);
        if (!grown) {
            free(source);
            return -1;
        }
        if (!source && VLIBISzListHolds(list, str)) {
            source = list;
        } else {
            free(list);
        }
        list = *pList = grown;
    }
    list->pszStrLow -= cbStr;
    memcpy(list->pszStrLow, str, cbStr);
    free(source);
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
