/*
 * Puts a local timestamp and a tab before a text and lets VLIBCErrorLogSet append the line and its
 * newline.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <memory>

#include "core/vlibc_err.h"
#include "core/vlibc_str.h"

int VLIBCErrorLogStampedSet(const char *path, const char *text)
{
    if (path == nullptr || text == nullptr) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    // Stays empty if the local time cannot be worked out; the line then starts with the tab.
    char stamp[64] = "";
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) != nullptr) {
        strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
    }
    // With a four-digit year the stamp takes 19 bytes, and the tab and NUL bring that to 21, so 24
    // leaves three spare.
    size_t cbLine = strlen(text) + 24;
    std::unique_ptr<char, decltype(&free)> line(static_cast<char *>(malloc(cbLine)), &free);
    if (line == nullptr) {
        VLIBC_ERR_SET(VLIBC_ERR_MEMORY);
        return -1;
    }
    snprintf(line.get(), cbLine, "%s\t%s", stamp, text);
    return VLIBCErrorLogSet(path, line.get());
}
