// Internal: the field reader of the manifest and of the tool's output.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Skips blanks (space, tab), then copies at most `limit` non-blank
// characters into szField (limit + 1 bytes), like scanf's "%<limit>s": a
// longer field is cut and its rest starts the next one. Returns the position
// after the field, or NULL when the line holds no further field.
const char *VEMOICksumFieldRead(const char *p, char *szField, size_t limit);

// Parses a whole field as a decimal number: 1, or 0 when it is not one.
int VEMOICksumFieldNumber(const char *szField, int64_t *pValue);
