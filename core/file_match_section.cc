/*
 * Tests whether a line is the header of the given section, with nothing but white space after the
 * closing bracket.
 */
#include <ctype.h>
#include <string.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"

int VLIBCFileMatchSection(const char *szLine, int cbLine, const char *szSection)
{
    if (!szLine || !szSection) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    int cbSection = static_cast<int>(strlen(szSection));
    // The length test comes first to keep the reads inside the line: for "ab" the line needs at
    // least 4 bytes, with ']' at index 3.
    if (cbLine < cbSection + 2 || szLine[0] != '[' ||
        memcmp(szLine + 1, szSection, cbSection) != 0 || szLine[cbSection + 1] != ']') {
        return 0;
    }
    for (int i = cbSection + 2; i < cbLine; ++i) {
        if (!isspace(static_cast<unsigned char>(szLine[i]))) {
            return 0;
        }
    }
    return 1;
}
