// The parsers of the machine facts behind the vault's key: the interface
// count and the lines of the MAC list.
#include <ctype.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <strings.h>

#include <string>

#include "updater/updater_vault_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    std::string count = text.c_str(); // up to the first NUL
    unsigned n = 0;
    if (UPDTVaultNetifCountParse(count.c_str(), &n) && (n < 1 || n > 65535)) {
        __builtin_trap();
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        size_t len = end == std::string::npos ? text.size() - start : end - start + 1;
        unsigned char mac[6];
        if (UPDTVaultMacLineParse(text.data() + start, len, mac)) {
            // The six bytes are the twelve digits of the line.
            char hex[13];
            snprintf(hex, sizeof(hex), "%02x%02x%02x%02x%02x%02x", mac[0], mac[1], mac[2], mac[3],
                     mac[4], mac[5]);
            if (len != 13 || strncasecmp(hex, text.data() + start, 12) != 0) {
                __builtin_trap();
            }
        }
        start += len;
    }
    return 0;
}
