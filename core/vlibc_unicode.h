// Unicode comparison and case mapping of the core support library.
//
// Texts are UTF-8. The case-insensitive comparison converts both texts to
// UTF-16, upper-cases them with the root locale's full case mapping and
// compares them with the root-locale collator, which is opened once per
// process and never closed.
#pragma once

#include <unicode/ucol.h>
#include <unicode/utypes.h>

// -1, 0 or 1 as a sorts before, equal to or after b; -2 on error
// (0x0D00 NULL argument, 0x0200 no memory, 0x8000 invalid UTF-8 or case
// mapping failed, 0x0900 collator cannot be opened).
int VLIBCUnicodeUTF8StrCaseCmp(const char *a, const char *b);

// The cached root-locale collator, opened on first use; NULL with 0x0900
// when it cannot be opened (a later call tries again).
UCollator *VLIBCUnicodeOpenCollator();

// Upper-cases the NUL-terminated src into the heap buffer *dest of capacity
// UTF-16 units, reallocating *dest when the result does not fit. Returns the
// result's length in units, -1 on error (0x0D00, 0x0200, 0x8000).
int VLIBCUnicodeUTF16StrUpper(const UChar *src, UChar **dest, int capacity);

// Upper-cases a UTF-8 text. Returns its byte length; outSize 0 only sizes;
// the text is copied to out when its length is below outSize, otherwise out
// receives the empty text. -1 on error (0x0D00, 0x0200, 0x8000).
int VLIBCUnicodeUTF8StrUpper(const char *src, char *out, int outSize);
