/*
 * Orders two items for qsort, which passes pointers to the array's char pointers, hence the extra
 * dereference.
 */
#include <string.h>

#include "core/sz_list_internal.h"

int VLIBISzListCmpStr(const void *a, const void *b)
{
    return strcmp(*(char *const *)a, *(char *const *)b);
}
