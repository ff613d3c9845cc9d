/*
 * Compares two UTF-8 strings without regard to case by upper-casing both and collating the
 * results; -2 reports a failure, apart from the three order results.
 */
#include <stdlib.h>

#include "core/unicode_internal.h"
#include "core/vlibc_err.h"
#include "core/vlibc_unicode.h"

int VLIBCUnicodeUTF8StrCaseCmp(const char *a, const char *b)
{
    if (!a || !b) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -2;
    }
    UCollator *collator = VLIBCUnicodeOpenCollator();
    if (!collator) {
        return -2;
    }
    int32_t lengthA = 0;
    int32_t lengthB = 0;
    UChar *upperA = VLIBIUnicodeUpperFromUTF8(a, &lengthA);
    if (!upperA) {
        return -2;
    }
    UChar *upperB = VLIBIUnicodeUpperFromUTF8(b, &lengthB);
    if (!upperB) {
        free(upperA);
        return -2;
    }
    // A length of -1 makes ICU read up to the NUL, which the upper-casing step makes sure is
    // there.
    UCollationResult r = ucol_strcoll(collator, upperA, -1, upperB, -1);
    free(upperA);
    free(upperB);
    return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}
