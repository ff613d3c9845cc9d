/*
 * Opens one collator at the first successful call and hands the same one out afterwards.
 */
#include "core/unicode_internal.h"
#include "core/vlibc_err.h"
#include "core/vlibc_unicode.h"

// Opened once for the process and never closed.
static UCollator *s_collator;

UCollator *VLIBCUnicodeOpenCollator()
{
    if (s_collator) {
        return s_collator;
    }
    // A named data file must reach ICU before ucol_open looks for its data.
    if (VLIBIUnicodeDataLoad() < 0) {
        return nullptr;
    }
    UErrorCode status = U_ZERO_ERROR;
    UCollator *collator = ucol_open("", &status);
    if (U_FAILURE(status) || !collator) {
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        return nullptr;
    }
    // Stored only on success, so a failed open is tried again at the next call.
    s_collator = collator;
    return s_collator;
}
