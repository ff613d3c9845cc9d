/*
 * Lists the section names of an ini-style file. VLIBCFileEnumSection opens the file and
 * VLIBCFileEnumSectionStream reads it, adding the text between the brackets of each header to the
 * caller's list.
 */
#include <string.h>

#include "core/file_line_reader.h"
#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_str.h"
#include "core/vlibc_szlist.h"

int VLIBCFileEnumSection(const char *szFile, VLIBSzList **ppList)
{
    if (!szFile || !ppList || !*ppList) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    FILE *fp = fopen(szFile, "re");
    if (!fp) {
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        return -1;
    }
    return VLIBCFileEnumSectionStream(fp, ppList);
}

int VLIBCFileEnumSectionStream(FILE *fp, VLIBSzList **ppList)
{
    VLIBILineReader reader(fp);
    if (!fp || !ppList || !*ppList) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    char szHeader[1024];
    while (reader.Next()) {
        if (!VLIBILineIsSection(reader.line, static_cast<int>(reader.len))) {
            continue;
        }
        // The copy needs a byte for the NUL, so a header line of 1023 bytes is the longest taken;
        // a longer one ends the call with -1.
        if (reader.len >= static_cast<ssize_t>(sizeof(szHeader))) {
            return -1;
        }
        memset(szHeader, 0, sizeof(szHeader));
        memcpy(szHeader, reader.line, reader.len);
        VLIBCStrTrimSpace(szHeader, nullptr);
        // Pairing the first '[' with the last ']' keeps inner brackets: "[a]b]" gives "a]b".
        char *open = strchr(szHeader, '[');
        char *close = strrchr(szHeader, ']');
        if (!open || !close || close < open) {
            continue;
        }
        *close = '\0';
        if (VLIBCSzListPush(ppList, open + 1) < 0) {
            return -1;
        }
    }
    // Headers after a failed read would be missing from the list.
    if (reader.Failed()) {
        VLIBC_ERR_SET(VLIBC_ERR_READ);
        return -1;
    }
    // Counts the whole list, including items present before the call.
    return (*ppList)->nItem;
}
