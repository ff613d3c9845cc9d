// The parsers of SMART attribute blocks.
#include <stdio.h>

#include "core/vlibc_err.h"
#include "smartctl/vemo_smart.h"

namespace {

// The table follows a two-byte header and ends at 2 + 30 * 12 = 362, well inside the 512-byte
// block.
const int kEntries = 30;
const int kEntrySize = 12;
const int kFirstEntry = 2;
const int kRawOffset = 5;

int AttribGet(const unsigned char *pValues, int id)
{
    if (!pValues) {
        return -1;
    }
    for (int i = 0; i < kEntries; i++) {
        const unsigned char *pEntry = pValues + kFirstEntry + i * kEntrySize;
        if (pEntry[0] == id) {
            char szText[16] = {};
            // Both callers ask for temperature attributes, whose parsed value is a single byte, so
            // the cast to int loses nothing.
            return static_cast<int>(SmartAttribRawValueParse(szText, pEntry));
        }
    }
    return -1;
}

} // namespace

long long SmartAttribRawValueParse(char *szText, const unsigned char *pEntry)
{
    if (!szText || !pEntry) {
        VLIBC_LOG(LOG_ERR, "Invalid input !");
        return -1;
    }
    const unsigned char *raw = pEntry + kRawOffset;
    // Only the lowest raw byte is the current temperature; drives often keep minimum and maximum
    // in the higher ones.
    if (pEntry[0] == SMART_ATTR_TEMPERATURE || pEntry[0] == SMART_ATTR_AIRFLOW_TEMPERATURE) {
        snprintf(szText, 16, "%d", raw[0]);
        return raw[0];
    }
    long long value = 0;
    // The raw value is 48 bits, low byte first, so the loop starts at the top: 10 27 00 00 00 00
    // (hex) gives 0x2710 = 10000.
    for (int i = 5; i >= 0; i--) {
        value = (value << 8) | raw[i];
    }
    // The largest 48-bit value has 15 digits, so szText must hold 16 bytes.
    snprintf(szText, 16, "%lld", value);
    return value;
}

int SmartTemperatureAttribGet(const unsigned char *pValues)
{
    return AttribGet(pValues, SMART_ATTR_TEMPERATURE);
}

int SmartAirflowTemperatureAttribGet(const unsigned char *pValues)
{
    return AttribGet(pValues, SMART_ATTR_AIRFLOW_TEMPERATURE);
}

int SmartChecksum(const unsigned char *pBlock)
{
    unsigned int sum = 0;
    for (int i = 0; i < SMART_BLOCK_SIZE; i++) {
        sum += pBlock[i];
    }
    return static_cast<int>(sum & 0xFF);
}
