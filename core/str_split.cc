/*
 * Cuts a private copy of the text at every delimiter character and pushes the tokens in order. The
 * copy is needed because strsep writes NULs into its input.
 */
#include <stdlib.h>
#include <string.h>

#include "core/str_split.h"
#include "core/vlibc_err.h"

int VLIBIStrSplit(const char *text, const char *delimiters, VLIBSzList **pList, bool keepEmpty)
{
    if (!text || !delimiters || !pList || !*pList) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    char *copy = strdup(text);
    if (!copy) {
        VLIBC_ERR_SET(VLIBC_ERR_MEMORY);
        return -1;
    }
    int count = 0;
    char *cursor = copy;
    for (char *token; (token = strsep(&cursor, delimiters)) != nullptr;) {
        if (!keepEmpty && *token == '\0') {
            continue;
        }
        // A failed push turns the result into -1, but tokens pushed earlier remain in the list.
        if (VLIBCSzListPush(pList, token) < 0) {
            count = -1;
            break;
        }
        count++;
    }
    free(copy);
    return count;
}
