/*
 * Takes an item's pointer out of the array and returns it; the text itself stays in the block, so
 * its bytes are not counted as free.
 */
#include <string.h>

#include "core/sz_list_internal.h"
#include "core/vlibc_err.h"

char *VLIBCSzListRemove(VLIBSzList *list, int index)
{
    if (!list || index < 0 || index >= list->nItem) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return nullptr;
    }
    char **items = VLIBISzListItems(list);
    char *str = items[index];
    list->nItem--;
    list->cbFree += (int)sizeof(char *);
    // nItem is already lowered: removing index 1 of 4 moves 3 - 1 = 2 pointers.
    memmove(&items[index], &items[index + 1], (size_t)(list->nItem - index) * sizeof(char *));
    return str;
}
