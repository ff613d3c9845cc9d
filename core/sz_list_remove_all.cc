/*
 * Empties a list by setting up its header again with the same size and sort type.
 */
#include "core/sz_list_internal.h"

void VLIBCSzListRemoveAll(VLIBSzList *list)
{
    if (list) {
        VLIBISzListInit(list, list->cbTotal, list->sortType);
    }
}
