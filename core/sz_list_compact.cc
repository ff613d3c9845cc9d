/*
 * Slides the kept pointers down over the gap entries in one pass.
 */
#include "core/sz_list_internal.h"

void VLIBISzListCompact(VLIBSzList *list)
{
    char **items = VLIBISzListItems(list);
    int kept = 0;
    for (int i = 0; i < list->nItem; i++) {
        if (!VLIBISzListIsGap(list, items[i])) {
            items[kept++] = items[i];
        }
    }
    // Only pointer slots are regained; no string bytes move.
    list->cbFree += (list->nItem - kept) * (int)sizeof(char *);
    list->nItem = kept;
}
