/*
 * Locates a section name as a pointer and length inside szLine, ignoring whitespace after the ']'.
 */
#include <ctype.h>

#include "core/vlibc_file.h"

int VLIBILineSectionNameFind(const char *szLine, int cbLine, const char **ppName, int *pcbName)
{
    if (!szLine || cbLine <= 0 || !ppName || !pcbName) {
        return 0;
    }
    int i = cbLine - 1;
    while (i > 0 && isspace(static_cast<unsigned char>(szLine[i]))) {
        --i;
    }
    // For "[ab]" plus a newline, 5 bytes, i stops at 3 and the length becomes 2.
    if (i == 0 || szLine[i] != ']') {
        return 0;
    }
    *ppName = szLine + 1;
    *pcbName = i - 1;
    return 1;
}
