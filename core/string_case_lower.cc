/*
 * Lowercases a string byte by byte, in place when output is NULL, and returns the buffer written.
 * The size is checked before anything is written: "ABC" needs 4 bytes.
 */
#include <ctype.h>
#include <string.h>

#include "core/vlibc_err.h"
#include "core/vlibc_str.h"

char *VLIBCStrCaseLower(char *input, long reserved, char *output, int outputSize)
{
    if (input == nullptr || (output != nullptr && outputSize < 0)) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return nullptr;
    }
    if (output == nullptr) {
        output = input;
    } else if (strlen(input) + 1 > static_cast<size_t>(outputSize)) {
        VLIBC_ERR_SET(VLIBC_ERR_BUFFER);
        return nullptr;
    }
    size_t i = 0;
    for (; input[i] != '\0'; i++) {
        // tolower is undefined for negative values other than EOF, hence the unsigned char cast.
        output[i] = static_cast<char>(tolower(static_cast<unsigned char>(input[i])));
    }
    output[i] = '\0';
    return output;
}
