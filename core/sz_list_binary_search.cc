/*
 * Halves the index range around the middle item until str is found or the range is empty.
 */
#include "core/sz_list_internal.h"

int VLIBISzListBinarySearch(const VLIBSzList *list, const char *str, int sortType, bool *pFailed)
{
    char **items = VLIBISzListItems(list);
    int low = 0;
    int high = list->nItem - 1;
    while (low <= high) {
        int mid = low + (high - low) / 2;
        int r = VLIBISzListCompare(sortType, str, items[mid]);
        if (r == -2) {
            if (pFailed) {
                *pFailed = true;
            }
            break;
        }
        if (r < 0) {
            high = mid - 1;
        } else if (r > 0) {
            low = mid + 1;
        } else {
            return mid;
        }
    }
    // For items a, c and str b, low ends at 1 and ~1 = -2 is returned; the complement is negative
    // even for insertion point 0.
    return ~low;
}
