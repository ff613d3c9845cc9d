#include <stdint.h>
#include <string.h>

#include "core/vlibc_err.h"
#include "core/vlibc_str_internal.h"

static bool IsTrimChar(char c, const char *chars)
{
    return c != '\0' && strchr(chars, c) != nullptr;
}

int VLIBIStrTrimChars(char *input, char *output, const char *chars, int fUnquote)
{
    if (input == nullptr) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    size_t len = strlen(input);
    // An output that starts inside the input (after its first byte, up to
    // its terminating NUL) would be overwritten while it is read.
    uintptr_t in = reinterpret_cast<uintptr_t>(input);
    uintptr_t out = reinterpret_cast<uintptr_t>(output);
    if (out > in && out <= in + len) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    if (output == nullptr) {
        output = input;
    }

    size_t start = 0;
    while (start < len && IsTrimChar(input[start], chars)) {
        start++;
    }
    if (start == len) {
        output[0] = '\0';
        return 0;
    }
    size_t end = len; // one past the last kept character
    while (end > start && IsTrimChar(input[end - 1], chars)) {
        end--;
    }
    if (fUnquote && end - start >= 2 && input[start] == '"' && input[end - 1] == '"') {
        start++;
        end--;
    }
    size_t kept = end - start;
    memmove(output, input + start, kept);
    output[kept] = '\0';
    return static_cast<int>(kept);
}
