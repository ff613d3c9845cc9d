/*
 * Removes the last item; an empty list gives index -1, which VLIBCSzListRemove rejects.
 */
#include "core/vlibc_szlist.h"

char *VLIBCSzListRemoveLast(VLIBSzList *list)
{
    return VLIBCSzListRemove(list, list ? list->nItem - 1 : 0);
}
