/*
 * Prepares a block in which pointers grow up from the header and strings grow down from the end.
 */
#include "core/sz_list_internal.h"

void VLIBISzListInit(VLIBSzList *list, int cbTotal, int sortType)
{
    list->cbTotal = cbTotal;
    list->nItem = 0;
    list->cbFree = cbTotal - (int)sizeof(VLIBSzList);
    list->sortType = sortType;
    list->pszStrLow = VLIBISzListEnd(list);
    // No byte is reserved for this: the first string stored ends here, and its NUL then serves as
    // the empty string.
    list->pszEmpty = list->pszStrLow - 1;
    *list->pszEmpty = '\0';
}
