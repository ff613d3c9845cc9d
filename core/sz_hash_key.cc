/*
 * Sums the key in four-byte words, independent of char signedness: "ab" is 0x6261 = 25185, which
 * modulo 31 gives slot 13.
 */
#include <stdint.h>
#include <string.h>

#include "core/sz_hash_internal.h"

int VLIBISzHashKey(const char *key, int nSlot)
{
    if (!key || nSlot < 1) {
        return -1;
    }
    uint32_t sum = 0;
    size_t length = strlen(key);
    for (size_t at = 0; at < length; at += 4) {
        uint8_t bytes[4] = {0, 0, 0, 0};
        // The last word is padded with zeros, so nothing past the key is read.
        memcpy(bytes, key + at, length - at < 4 ? length - at : 4);
        sum += (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 |
               (uint32_t)bytes[3] << 24;
    }
    return (int)(sum % (uint32_t)nSlot);
}
