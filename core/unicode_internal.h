// Internal: ICU data loading and the shared upper-casing step of the Unicode
// routines.
#pragma once

#include <unicode/utypes.h>

// Names the ICU common data file to load before ICU's first use of its data.
// Only programs whose ICU is linked without its data call it (the static
// program's data stub does, before main); others keep ICU's linked-in data.
void VLIBIUnicodeDataFileSet(const char *path);

// Hands the named data file to ICU once; 0 when loaded or none is named,
// -1 with 0x0900 when the file is missing or not ICU common data (the
// collator cannot be opened without it).
int VLIBIUnicodeDataLoad();

// The upper-cased UTF-16 form of a UTF-8 text in a heap buffer (the caller
// frees it) and its length in *pLength; NULL on error (0x0200, 0x8000).
UChar *VLIBIUnicodeUpperFromUTF8(const char *src, int32_t *pLength);
