/*
 * Copies a list into a block of twice the size and leaves the old one untouched. Text of removed
 * items is not carried over, so its space is regained here.
 */
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "core/sz_list_internal.h"
#include "core/vlibc_err.h"

VLIBSzList *VLIBISzListExpand(VLIBSzList *list)
{
    if (list->cbTotal > INT_MAX / 2) {
        VLIBC_ERR_SET(VLIBC_ERR_MEMORY);
        return nullptr;
    }
    VLIBSzList *grown = (VLIBSzList *)malloc(2 * list->cbTotal);
    if (!grown) {
        VLIBC_ERR_SET(VLIBC_ERR_MEMORY);
        return nullptr;
    }
    VLIBISzListInit(grown, 2 * list->cbTotal, list->sortType);
    char **from = VLIBISzListItems(list);
    char **to = VLIBISzListItems(grown);
    for (int i = 0; i < list->nItem; i++) {
        if (VLIBISzListIsGap(list, from[i])) {
            // Gaps are recognised by address, so they must point at the new block's own empty
            // string.
            to[i] = grown->pszEmpty;
        } else {
            int cb = (int)strlen(from[i]) + 1;
            // Strings fill the block downward from its end while the pointers grow upward from the
            // header.
            grown->pszStrLow -= cb;
            memcpy(grown->pszStrLow, from[i], cb);
            to[i] = grown->pszStrLow;
            grown->cbFree -= cb;
        }
        grown->cbFree -= (int)sizeof(char *);
    }
    grown->nItem = list->nItem;
    return grown;
}
