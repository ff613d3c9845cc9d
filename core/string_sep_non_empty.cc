/*
 * Steps strsep past empty tokens, cutting the caller's text in place: ",,a" yields "a", and the
 * next call yields NULL.
 */
#include <string.h>

#include "core/vlibc_str.h"

char *VLIBCStrSepNonEmpty(char **cursor, const char *delimiters)
{
    if (cursor == nullptr || *cursor == nullptr || delimiters == nullptr) {
        return nullptr;
    }
    char *token;
    while ((token = strsep(cursor, delimiters)) != nullptr) {
        if (token[0] != '\0') {
            return token;
        }
    }
    return nullptr;
}
