/*
 * Splits a line into blank-separated fields and turns a field into a number. A caller passes each
 * returned position back in for the next field, then hands the NUL-terminated copy to the number
 * parser.
 */
#include "lib/cksum/cksum_field.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

static int IsBlank(char c) { return c == ' ' || c == '\t'; }

// The end of a line's text: its newline (a last line may lack it) or NUL.
static int IsLineEnd(char c) { return c == '\0' || c == '\n'; }

const char *VEMOICksumFieldRead(const char *p, char *szField, size_t limit)
{
    while (IsBlank(*p)) {
        p++;
    }
    if (IsLineEnd(*p)) {
        return NULL;
    }
    size_t n = 0;
    while (n < limit && !IsBlank(*p) && !IsLineEnd(*p)) {
        szField[n++] = *p++;
    }
    szField[n] = '\0';
    return p;
}

int VEMOICksumFieldNumber(const char *szField, int64_t *pValue)
{
    // strtoll gives 0 for an empty text and need not set errno, so emptiness is refused here.
    if (szField[0] == '\0') {
        return 0;
    }
    char *end = NULL;
    // strtoll leaves errno alone on success, so an older error would look like a failed parse.
    errno = 0;
    long long value = strtoll(szField, &end, 10);
    if (errno != 0 || *end != '\0') {
        return 0;
    }
    *pValue = value;
    return 1;
}
