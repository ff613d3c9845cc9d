// Internal: the shared pieces of the capability accessors.
#pragma once

#include "core/vlibc_flags.h"

// The generic yes/no test of a key, asked once: *pAnswer starts at -1 and
// keeps the answer for the life of the process.
inline int VLIBIConfCachedKeyIsYes(int *pAnswer, const char *key)
{
    if (*pAnswer < 0) {
        *pAnswer = VLIBCConfKeyIsYes(key);
    }
    return *pAnswer;
}

// 1 when the key's value in the default capability file, read into a buffer
// of cbValue bytes, is exactly one of the NULL-terminated texts; 0 otherwise
// and on any failure to read.
int VLIBIConfValueIs(const char *key, int cbValue, const char *const *accepted);

// The marker-file flag: 1 when yesMarker exists, else 0 when noMarker exists,
// else the key of szFile compared with "yes" (letter case ignored), leaving
// the marker of that answer behind.
int VLIBIConfMarkerFlag(const char *yesMarker, const char *noMarker, const char *szFile,
                        const char *key);
