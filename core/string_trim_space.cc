/*
 * Trims whitespace, then one enclosing pair of double quotes; blanks inside the quotes survive.
 */
#include "core/vlibc_str.h"
#include "core/vlibc_str_internal.h"

int VLIBCStrTrimSpace(char *input, char *output)
{
    return VLIBIStrTrimChars(input, output, " \t\n\r", 1);
}
