#include <stdlib.h>
#include <unicode/ustring.h>

#include "core/vlibc_err.h"
#include "core/vlibc_unicode.h"

int VLIBCUnicodeUTF16StrUpper(const UChar *src, UChar **dest, int capacity)
{
    if (!src || !dest || capacity < 1) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = u_strToUpper(*dest, capacity, src, -1, "", &status);
    // A result that fills the buffer exactly has no room for its NUL: ICU
    // only warns, but the callers read the text up to its NUL, so it counts
    // as not fitting.
    if (U_SUCCESS(status) && status != U_STRING_NOT_TERMINATED_WARNING) {
        return length;
    }
    if (status != U_BUFFER_OVERFLOW_ERROR && status != U_STRING_NOT_TERMINATED_WARNING) {
        VLIBC_ERR_SET(VLIBC_ERR_UNICODE);
        return -1;
    }
    UChar *grown = (UChar *)realloc(*dest, ((size_t)length + 1) * sizeof(UChar));
    if (!grown) {
        VLIBC_ERR_SET(VLIBC_ERR_MEMORY);
        return -1;
    }
    *dest = grown;
    status = U_ZERO_ERROR;
    length = u_strToUpper(*dest, length + 1, src, -1, "", &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING) {
        VLIBC_ERR_SET(VLIBC_ERR_UNICODE);
        return -1;
    }
    return length;
}
