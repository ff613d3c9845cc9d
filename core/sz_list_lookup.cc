/*
 * Finds an equal item that is not a gap, bisecting when the list is already in the requested order
 * and scanning otherwise. When bisection lands on a gap, its equal neighbours are searched.
 */
#include "core/sz_list_internal.h"

// Bisection may meet an equal gap entry (an empty string stored first in its
// block); an equal real item, if any, sits next to it.
static int VLIBISzListEqualNonGap(const VLIBSzList *list, const char *str, int cmpType, int at)
{
    char **items = VLIBISzListItems(list);
    // Equal items are contiguous in a sorted list, so going left and then right until a comparison
    // differs covers them.
    for (int i = at; i >= 0 && VLIBISzListCompare(cmpType, str, items[i]) == 0; i--) {
        if (!VLIBISzListIsGap(list, items[i])) {
            return i;
        }
    }
    for (int i = at + 1; i < list->nItem && VLIBISzListCompare(cmpType, str, items[i]) == 0; i++) {
        if (!VLIBISzListIsGap(list, items[i])) {
            return i;
        }
    }
    return -1;
}

int VLIBISzListLookup(const VLIBSzList *list, const char *str, int cmpType, bool *pFailed)
{
    char **items = VLIBISzListItems(list);
    if (list->sortType == cmpType) {
        int at = VLIBISzListBinarySearch(list, str, cmpType, pFailed);
        // A failed comparison also gives a negative complement, so it ends here with *pFailed set.
        if (at < 0) {
            return -1;
        }
        return VLIBISzListIsGap(list, items[at]) ? VLIBISzListEqualNonGap(list, str, cmpType, at)
                                                 : at;
    }
    for (int i = 0; i < list->nItem; i++) {
        if (VLIBISzListIsGap(list, items[i])) {
            continue;
        }
        int r = VLIBISzListCompare(cmpType, str, items[i]);
        if (r == 0) {
            return i;
        }
        // The scan goes on after a failure, so a later match can still return its index with
        // *pFailed set.
        if (r == -2 && pFailed) {
            *pFailed = true;
        }
    }
    return -1;
}
