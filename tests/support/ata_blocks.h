// The 512-byte blocks ATA disks answer: IDENTIFY data and SMART attribute
// values, for the fake disks of the tests.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

namespace vemotest {

// ATA string field: two characters a word, the first in the high byte.
inline void PutAtaString(std::string &block, size_t offset, size_t size, const std::string &text)
{
    std::string padded = text;
    padded.resize(size, ' ');
    for (size_t i = 0; i + 1 < size; i += 2) {
        block[offset + i] = padded[i + 1];
        block[offset + i + 1] = padded[i];
    }
}

inline void PutWord(std::string &block, size_t word, unsigned value)
{
    block[2 * word] = static_cast<char>(value & 0xFF);
    block[2 * word + 1] = static_cast<char>(value >> 8);
}

// Sets byte 511 so that the block sums to 0, or to 1 when `good` is false.
inline void SetChecksum(std::string &block, bool good)
{
    unsigned sum = 0;
    for (size_t i = 0; i < 511; i++) {
        sum += static_cast<unsigned char>(block[i]);
    }
    block[511] = static_cast<char>((256 - (sum & 0xFF) + (good ? 0 : 1)) & 0xFF);
}

struct Identify {
    std::string serial = "QZ-ABC1234567";
    std::string firmware = "FW0123AB";
    std::string model = "VEMORA HAT5300-8T";
    unsigned word0 = 0x0040;
    unsigned word206 = 0x0000;
    bool signature = true; // A5h in byte 510
    bool goodChecksum = true;
};

inline std::string IdentifyBlock(const Identify &f = {})
{
    std::string block(512, '\0');
    PutWord(block, 0, f.word0);
    PutAtaString(block, 20, 20, f.serial);
    PutAtaString(block, 46, 8, f.firmware);
    PutAtaString(block, 54, 40, f.model);
    PutWord(block, 206, f.word206);
    if (f.signature) {
        block[510] = static_cast<char>(0xA5);
        SetChecksum(block, f.goodChecksum);
    } else if (!f.goodChecksum) {
        block[511] = 0x33;
    }
    return block;
}

struct Attribute {
    unsigned char id;
    std::vector<unsigned char> raw; // up to six bytes, little-endian
};

inline std::string ValuesBlock(const std::vector<Attribute> &attrs, bool goodChecksum = true)
{
    std::string block(512, '\0');
    block[0] = 0x10;
    for (size_t i = 0; i < attrs.size(); i++) {
        const size_t at = 2 + 12 * i;
        block[at] = static_cast<char>(attrs[i].id);
        block[at + 1] = 0x23;
        block[at + 3] = 100;
        block[at + 4] = 100;
        for (size_t j = 0; j < attrs[i].raw.size() && j < 6; j++) {
            block[at + 5 + j] = static_cast<char>(attrs[i].raw[j]);
        }
    }
    SetChecksum(block, goodChecksum);
    return block;
}

} // namespace vemotest
