/*
 * Trims the given characters, or whitespace when chars is NULL; surrounding quotes stay.
 */
#include "core/vlibc_str.h"
#include "core/vlibc_str_internal.h"

int VLIBCStrTrim(char *input, char *output, const char *chars)
{
    return VLIBIStrTrimChars(input, output, chars != nullptr ? chars : " \t\n\r", 0);
}
