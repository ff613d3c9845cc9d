/*
 * Joins the items with the separator into a fixed buffer, checking that each one fits before
 * copying it.
 */
#include <string.h>

#include "core/sz_list_internal.h"
#include "core/vlibc_err.h"

int VLIBCSzListDump2Str(const VLIBSzList *list, const char *separator, char *out, int outSize)
{
    if (!list || !separator || !out || outSize < 1) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        VLIBC_LOG(LOG_ERR, "Parameter error");
        return -1;
    }
    // Zeroing up front supplies the NUL that the copies below leave out.
    memset(out, 0, (size_t)outSize);
    size_t cbSep = strlen(separator);
    size_t total = 0;
    char **items = VLIBISzListItems(list);
    for (int i = 0; i < list->nItem; i++) {
        size_t cbItem = strlen(items[i]);
        size_t at = total;
        total += cbItem + (i > 0 ? cbSep : 0);
        // Equality fails too, since the NUL needs a byte: "a,b" is 3 long and needs outSize 4.
        if (total >= (size_t)outSize) {
            VLIBC_ERR_SET(VLIBC_ERR_JOIN);
            return -1;
        }
        if (i > 0) {
            memcpy(out + at, separator, cbSep);
            at += cbSep;
        }
        memcpy(out + at, items[i], cbItem);
    }
    return (int)total;
}
