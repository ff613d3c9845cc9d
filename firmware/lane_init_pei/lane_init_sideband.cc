#include "lane_init_pei/lane_init.h"
#include "pei/pei_hw.h"

namespace {

// The extended address register is written on every access, 0 for the low
// registers: the SoC combines it with every request, so a value left from an
// earlier access would send the request to another register.
void SidebandRequest(UINT32 reg, UINT8 opcode, UINT8 port)
{
    HwMmioWrite32(kSidebandMcrx, reg & 0xFFFFFF00u);
    HwMmioWrite32(kSidebandMcr,
                  (UINT32)opcode << 24 | (UINT32)port << 16 | (reg & 0xFF) << 8 | 0xF0);
}

UINT32 SidebandReadDword(UINT32 reg, UINT8 opcode, UINT8 port)
{
    SidebandRequest(reg, opcode, port);
    return HwMmioRead32(kSidebandMdr);
}

} // namespace

EFI_STATUS SidebandRead32(UINT32 Register, UINT8 Opcode, UINT8 Port, UINT32 *Value)
{
    if ((Register & 3) == 0) {
        *Value = SidebandReadDword(Register, Opcode, Port);
        return EFI_SUCCESS;
    }
    UINT32 value = 0;
    for (UINT32 k = 0; k < 4; k++) {
        const UINT32 reg = Register + k;
        const UINT32 dword = SidebandReadDword(reg & ~3u, Opcode, Port);
        value |= ((dword >> ((reg & 3) * 8)) & 0xFF) << (k * 8);
    }
    *Value = value;
    return EFI_SUCCESS;
}

EFI_STATUS SidebandWrite32(UINT32 Register, UINT8 Opcode, UINT8 Port, UINT32 Value)
{
    HwMmioWrite32(kSidebandMcrx, Register & 0xFFFFFF00u);
    HwMmioWrite32(kSidebandMdr, Value);
    HwMmioWrite32(kSidebandMcr,
                  (UINT32)Opcode << 24 | (UINT32)Port << 16 | (Register & 0xFF) << 8 | 0xF0);
    return EFI_SUCCESS;
}
