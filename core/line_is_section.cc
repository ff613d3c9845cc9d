/*
 * Accepts a line as a section when '[' is its very first character and VLIBILineSectionNameFind
 * finds the closing ']'.
 */
#include "core/vlibc_file.h"

int VLIBILineIsSection(const char *szLine, int cbLine)
{
    const char *name;
    int cbName;
    return szLine && cbLine > 0 && szLine[0] == '[' &&
                   VLIBILineSectionNameFind(szLine, cbLine, &name, &cbName)
               ? 1
               : 0;
}
