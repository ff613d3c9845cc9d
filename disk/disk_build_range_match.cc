// Whether a build lies in one of the ranges of a text "low-high,low-$".
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "disk/vemo_disk_db.h"

namespace {

// A decimal number without sign at *pp, moved past it: false when there is
// none or it does not fit.
bool NumberRead(const char **pp, unsigned *pValue)
{
    if (!isdigit(static_cast<unsigned char>(**pp))) {
        return false;
    }
    errno = 0;
    char *szEnd = nullptr;
    const unsigned long value = strtoul(*pp, &szEnd, 10);
    if (errno != 0 || value > UINT_MAX) {
        return false;
    }
    *pValue = static_cast<unsigned>(value);
    *pp = szEnd;
    return true;
}

// One piece: "low-high", or when it is the last one also "low-$".
bool PieceMatch(unsigned build, const char *p, bool isLast)
{
    unsigned low = 0, high = 0;
    if (!NumberRead(&p, &low) || *p++ != '-') {
        return false;
    }
    if (isLast && strcmp(p, "$") == 0) {
        return low <= build;
    }
    return NumberRead(&p, &high) && *p == '\0' && low <= build && build <= high;
}

} // namespace

int VEMODiskBuildRangeMatch(unsigned build, const char *szRanges)
{
    if (!szRanges) {
        return 0;
    }
    const char *p = szRanges;
    while (true) {
        const char *szComma = strchr(p, ',');
        const size_t cb = szComma ? static_cast<size_t>(szComma - p) : strlen(p);
        char szPiece[64];
        if (cb < sizeof(szPiece)) {
            memcpy(szPiece, p, cb);
            szPiece[cb] = '\0';
            if (PieceMatch(build, szPiece, !szComma)) {
                return 1;
            }
        }
        if (!szComma) {
            return 0;
        }
        p = szComma + 1;
    }
}
