/*
 * Appends by inserting at index nItem; in a sorted list VLIBCSzListInsert picks the place itself.
 */
#include "core/vlibc_err.h"
#include "core/vlibc_szlist.h"

int VLIBCSzListPush(VLIBSzList **pList, const char *str)
{
    if (!pList || !*pList) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    return VLIBCSzListInsert(pList, (*pList)->nItem, str);
}
