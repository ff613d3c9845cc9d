// lane_init_pei: brings up the SoC's high-speed PHY lanes through its message
// bus from one of six built-in register tables, powers the lanes up in the
// order the SoC asks for and sets up the four PCI Express root ports
// (PCI 0:1.0 to 0:4.0).
#pragma once

#include "pei/pei_types.h"

constexpr EFI_GUID kLanePolicyPpiGuid = {
    0x7D84B2C2, 0x22A1, 0x4372, {0xB1, 0x2C, 0xEB, 0xB2, 0x32, 0xD3, 0xA6, 0xA3}};

// Byte offsets in the lane policy PPI, fixed by its producer.
constexpr UINTN kLanePolicyConfig = 0x38;
constexpr UINTN kLanePolicyLaneBits = 0x39;
constexpr UINTN kLanePolicyMarkerValue = 0x3A;
constexpr UINTN kLanePolicyTableSet = 0x3F;
constexpr UINTN kLanePolicyMarker = 0x40;
constexpr UINTN kLanePolicyPowerGating = 0x41;
constexpr UINT8 kLaneConfigCount = 5;
// Lanes in use (bits 0-3) by configuration; controller i and root port i
// are used with lane i - 1.
inline constexpr UINT8 kLaneConfigMask[kLaneConfigCount] = {0x0F, 0x0D, 0x07, 0x05, 0x01};

// The message bus (sideband): control, data and extended address registers.
constexpr UINT32 kSidebandMcr = 0xE00000D0;
constexpr UINT32 kSidebandMdr = 0xE00000D4;
constexpr UINT32 kSidebandMcrx = 0xE00000D8;
constexpr UINT32 kSidebandExtension = 0xE00000DC;

constexpr UINT8 kPortPhyLanes = 0xA1;
constexpr UINT8 kPortPhy46 = 0x46;
constexpr UINT8 kPortPower = 0x40;
constexpr UINT8 kPortController = 0xA0;
constexpr UINT8 kPortFuses = 0x04;

constexpr UINT32 kPciExpressBase = 0xE0000000;
constexpr UINT32 PciExpressAddress(UINT32 device, UINT32 function, UINT32 reg)
{
    return kPciExpressBase + (device << 15) + (function << 12) + reg;
}
// The offset form taken by the I/O configuration routines.
constexpr UINT32 PciOffset(UINT32 bus, UINT32 device, UINT32 function, UINT32 reg)
{
    return bus << 20 | device << 15 | function << 12 | reg;
}

constexpr UINT32 kPmcControl = 0xFED03008;
constexpr UINT32 kPmcStatus = 0xFED03010;
constexpr UINT32 kMsrMicrocodeSignature = 0x8B;
constexpr UINT32 kLanePmcPolls = 51;

// Fuse word bits 20-23: lane groups 0-3 fused off.
constexpr UINT32 kFuseShift = 20;
constexpr UINT32 kFuseAll = 0xF;

struct LANE_REG_ROW {
    UINT16 Descriptor;
    UINT16 Offset;
    UINT32 ClearMask;
    UINT32 OrValue;
};
static_assert(sizeof(LANE_REG_ROW) == 12);

struct LANE_PORT_DESCRIPTOR {
    UINT8 Port;
    UINT8 ReadOpcode;
    UINT8 WriteOpcode;
    UINT8 Reserved;
    const UINT16 *Bases; // ended by kLaneBaseEnd
};
// 8 bytes in the 32-bit image.
static_assert(sizeof(void *) != 4 || sizeof(LANE_PORT_DESCRIPTOR) == 8);

constexpr UINT16 kLaneBaseEnd = 0xFFFF;
constexpr UINT32 kLanePortCount = 15;
extern const LANE_PORT_DESCRIPTOR kLanePorts[kLanePortCount];

extern "C" EFI_STATUS LaneInitPeimEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                        const EFI_PEI_SERVICES **PeiServices);
// Steps 1-13 of the lane bring-up. Without the Stall PPI or the policy, or
// with a lane configuration above 4, it programs nothing and says why.
EFI_STATUS LaneInitSequence(const EFI_PEI_SERVICES **PeiServices);
void LaneInitApplyRegisterTable(const UINT8 *Policy, UINT32 Fuse);
void LaneInitApplyRows(const LANE_REG_ROW *Rows, UINT32 Count, const UINT8 *Policy, UINT32 Fuse);
UINT16 LaneInitLaneMask(UINT32 FuseBits, UINT16 Current, UINT8 Config);

EFI_STATUS SidebandRead32(UINT32 Register, UINT8 Opcode, UINT8 Port, UINT32 *Value);
EFI_STATUS SidebandWrite32(UINT32 Register, UINT8 Opcode, UINT8 Port, UINT32 Value);

UINT16 LaneInitPciIoRead16(UINT32 Address);
void LaneInitPciIoWrite16(UINT32 Address, UINT16 Value);
UINT32 LaneInitPciIoRead32(UINT32 Address);
void LaneInitPciIoWrite32(UINT32 Address, UINT32 Value);
