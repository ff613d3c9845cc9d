/*
 * Compares two strings by collation or by bytes.
 */
#include <string.h>

#include "core/sz_list_internal.h"
#include "core/vlibc_unicode.h"

int VLIBISzListCompare(int sortType, const char *a, const char *b)
{
    if (sortType == VLIBC_SZLIST_SORT_UNICODE) {
        return VLIBCUnicodeUTF8StrCaseCmp(a, b);
    }
    int r = strcmp(a, b);
    // strcmp may return any magnitude; reducing it keeps -2 free for errors.
    return (r > 0) - (r < 0);
}
