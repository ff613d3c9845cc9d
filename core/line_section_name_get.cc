/*
 * Copies a section line's name into the caller's buffer, or returns 0 when the name and its NUL do
 * not fit.
 */
#include <stdio.h>

#include "core/vlibc_file.h"

int VLIBILineSectionNameGet(const char *szLine, int cbLine, char *szName, int cbName)
{
    const char *name;
    int cbFound;
    if (!szName || !VLIBILineIsSection(szLine, cbLine) ||
        !VLIBILineSectionNameFind(szLine, cbLine, &name, &cbFound) || cbFound >= cbName) {
        return 0;
    }
    // The precision is needed because name points into szLine, where no NUL follows it.
    snprintf(szName, cbName, "%.*s", cbFound, name);
    return 1;
}
