/*
 * Splits with empty tokens kept: "a,,b" at "," pushes three strings.
 */
#include "core/str_split.h"
#include "core/vlibc_szlist.h"

int VLIBCStrSep(const char *text, const char *delimiters, VLIBSzList **pList)
{
    return VLIBIStrSplit(text, delimiters, pList, true);
}
