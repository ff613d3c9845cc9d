/*
 * Splits with empty tokens dropped: "a,,b" at "," pushes two strings.
 */
#include "core/str_split.h"
#include "core/vlibc_szlist.h"

int VLIBCStrTok(const char *text, const char *delimiters, VLIBSzList **pList)
{
    return VLIBIStrSplit(text, delimiters, pList, false);
}
