/*
 * Upper-cases UTF-8 by way of UTF-16 and returns the full byte length even when the text does not
 * fit, so a call with outSize 0 just measures.
 */
#include <stdlib.h>
#include <string.h>
#include <unicode/ustring.h>

#include "core/unicode_internal.h"
#include "core/vlibc_err.h"
#include "core/vlibc_unicode.h"

int VLIBCUnicodeUTF8StrUpper(const char *src, char *out, int outSize)
{
    if (!src || outSize < 0 || (outSize > 0 && !out)) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    int32_t units = 0;
    UChar *upper = VLIBIUnicodeUpperFromUTF8(src, &units);
    if (!upper) {
        return -1;
    }
    // Three bytes per UTF-16 unit at most; 6 x units + 1 as before.
    size_t capacity = 6 * (size_t)units + 1;
    // A temporary buffer gives the length before out is touched, so out never receives a partial
    // text.
    char *utf8 = (char *)malloc(capacity);
    if (!utf8) {
        free(upper);
        VLIBC_ERR_SET(VLIBC_ERR_MEMORY);
        return -1;
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strToUTF8(utf8, (int32_t)capacity, &length, upper, units, &status);
    free(upper);
    if (U_FAILURE(status)) {
        free(utf8);
        VLIBC_ERR_SET(VLIBC_ERR_UNICODE);
        return -1;
    }
    if (outSize > 0) {
        // The strict test leaves a byte for the NUL: "abc" needs outSize 4, while 3 gives an empty
        // string and still returns 3.
        if (length < outSize) {
            memcpy(out, utf8, (size_t)length + 1);
        } else {
            out[0] = '\0';
        }
    }
    free(utf8);
    return length;
}
