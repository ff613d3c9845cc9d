/*
 * Converts UTF-8 to UTF-16 and upper-cases it, using two heap buffers of which only the second
 * reaches the caller. Each failure path frees what was allocated so far.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unicode/ustring.h>

#include "core/unicode_internal.h"
#include "core/vlibc_err.h"
#include "core/vlibc_unicode.h"

UChar *VLIBIUnicodeUpperFromUTF8(const char *src, int32_t *pLength)
{
    size_t cbSrc = strlen(src);
    // Room for 2 x bytes + 1 units, later for 2 x units + 1: keep both in
    // ICU's int32_t lengths.
    if (cbSrc > (INT32_MAX - 1) / 4) {
        VLIBC_ERR_SET(VLIBC_ERR_MEMORY);
        return nullptr;
    }
    // UTF-8 never yields more units than bytes: "abc" gives 3 units in a capacity of 7, leaving
    // room for the NUL that the next step reads up to.
    int32_t capacity = (int32_t)(2 * cbSrc + 1);
    UChar *converted = (UChar *)malloc((size_t)capacity * sizeof(UChar));
    if (!converted) {
        VLIBC_ERR_SET(VLIBC_ERR_MEMORY);
        return nullptr;
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t units = 0;
    u_strFromUTF8(converted, capacity, &units, src, -1, &status);
    if (U_FAILURE(status)) {
        free(converted);
        VLIBC_ERR_SET(VLIBC_ERR_UNICODE);
        return nullptr;
    }
    // Upper-casing can lengthen a text, as when one sharp s becomes SS; 1 unit gets a capacity of
    // 3.
    int32_t upperCapacity = 2 * units + 1;
    UChar *upper = (UChar *)malloc((size_t)upperCapacity * sizeof(UChar));
    if (!upper) {
        free(converted);
        VLIBC_ERR_SET(VLIBC_ERR_MEMORY);
        return nullptr;
    }
    // The call may reallocate the buffer, so it takes the address of upper, and the pointer left
    // there is the one to free.
    int length = VLIBCUnicodeUTF16StrUpper(converted, &upper, upperCapacity);
    free(converted);
    if (length < 0) {
        free(upper);
        return nullptr;
    }
    *pLength = length;
    return upper;
}
