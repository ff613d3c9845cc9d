/*
 * Replaces the first occurrence of szOld, in place or into output, and returns 1, or 0 when there
 * is none. In both modes size is the room of the buffer that receives the result.
 */
#include <string.h>

#include "core/vlibc_err.h"
#include "core/vlibc_str.h"

int VLIBCStrReplace(char *text, const char *szOld, const char *szNew, char *output, int size)
{
    if (text == nullptr || szOld == nullptr || szNew == nullptr) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    size_t cbText = strlen(text);
    size_t cbOld = strlen(szOld);
    size_t cbNew = strlen(szNew);
    // Checked before searching: a short buffer fails even when nothing would
    // be replaced.
    long long need = static_cast<long long>(cbText) + 1 + static_cast<long long>(cbNew) -
                     static_cast<long long>(cbOld);
    // Replacing "-" by "::" in "a-b" needs 3 + 1 + 2 - 1 = 5 bytes, NUL included.
    if (size < need) {
        VLIBC_ERR_SET(VLIBC_ERR_BUFFER);
        return -1;
    }
    char *found = strstr(text, szOld);
    if (found == nullptr) {
        // Nothing is copied on this path, so output keeps its old content.
        return 0;
    }
    size_t cbPrefix = static_cast<size_t>(found - text);
    const char *rest = found + cbOld;
    size_t cbRest = cbText - cbPrefix - cbOld + 1; // with its NUL
    if (output == nullptr) {
        // The tail moves first, since a longer szNew would overwrite it; the ranges may overlap,
        // hence memmove.
        memmove(found + cbNew, rest, cbRest);
        memcpy(found, szNew, cbNew);
    } else {
        memcpy(output, text, cbPrefix);
        memcpy(output + cbPrefix, szNew, cbNew);
        memcpy(output + cbPrefix + cbNew, rest, cbRest);
    }
    return 1;
}
