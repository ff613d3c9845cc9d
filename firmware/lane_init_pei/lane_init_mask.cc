/*
 * Computes the 16-bit lane mask for the power gating register, one nibble per lane, by clearing
 * the nibbles of lanes that are fused off or not in use and then widening what is left.
 */
#include "lane_init_pei/lane_init.h"

namespace {

UINT16 Nibble(UINT16 value, UINT32 k) { return (value >> (4 * k)) & 0xF; }

UINT16 SetNibble(UINT16 value, UINT32 k, UINT16 nibble)
{
    return (UINT16)((value & ~(0xF << (4 * k))) | (nibble << (4 * k)));
}

} // namespace

UINT16 LaneInitLaneMask(UINT32 FuseBits, UINT16 Current, UINT8 Config)
{
    const UINT32 enabled =
        kLaneConfigMask[Config < kLaneConfigCount ? Config : 0] & ~FuseBits & 0xF;
    UINT16 d = 0;
    for (UINT32 k = 0; k < 4; k++) {
        if ((enabled & (1u << k)) == 0) {
            d = SetNibble(d, k, 0xF);
        }
    }
    // A lane outside the configuration copies the nibble of the used lane below it, so it is
    // cleared only when that lane is fused off.
    switch (Config) {
        case 1: d = SetNibble(d, 1, Nibble(d, 0)); break;
        case 2: d = SetNibble(d, 3, Nibble(d, 2)); break;
        case 3:
            d = SetNibble(d, 1, Nibble(d, 0));
            d = SetNibble(d, 3, Nibble(d, 2));
            break;
        case 4:
            for (UINT32 k = 1; k < 4; k++) {
                d = SetNibble(d, k, Nibble(d, 0));
            }
            break;
        default: break;
    }
    // With configuration 0, fuse bit 0 set and Current 0xFFFF, d is 0x000F and r is 0xFFF0. Nibble
    // 3 makes the high byte 0xFF, the empty nibble 0 leaves nibble 1 as the low byte, and the
    // result is 0xFF0F.
    const UINT16 r = (UINT16)(~d & Current);
    const UINT16 high = (r & 0xF000) != 0 ? 0xFF : Nibble(r, 2);
    const UINT16 low = (r & 0x000F) != 0 ? 0xFF : Nibble(r, 1);
    return (UINT16)(high << 8 | low);
}
