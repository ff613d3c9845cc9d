/*
 * Carries out the lane bring-up from policy and fuses. LaneInitSequence finds the Stall PPI and
 * the policy, checks the configuration number, reads the fuse word, adjusts power gating if the
 * policy asks for it and applies the register table. Unless all four lane groups are fused off,
 * PowerUp then walks the power register, the controllers and the PMC through their handshake. The
 * configuration number selects the lanes, controllers and root ports throughout.
 */
#include "lane_init_pei/lane_init.h"
#include "pei/pei_hw.h"

namespace {

constexpr UINT32 kLpcDevice = 14; // PCI 0:14.0
constexpr UINT32 kPowerGating = PciExpressAddress(kLpcDevice, 0, 0x3D0);
constexpr UINT32 kLaneControl = PciExpressAddress(kLpcDevice, 0, 0x40C);
constexpr UINT32 kPowerRegister = 0x11C;

struct Stall {
    const EFI_PEI_SERVICES **Services;
    const EFI_PEI_STALL_PPI *Ppi;
    void operator()(UINTN microseconds) const { Ppi->Stall(Services, Ppi, microseconds); }
};

void MmioOr32(UINT32 address, UINT32 set, UINT32 clear = 0)
{
    HwMmioWrite32(address, (HwMmioRead32(address) & ~clear) | set);
}

// Clears before it sets, so a bit named in both masks ends up as 1.
UINT32 SidebandOr(UINT32 reg, UINT8 readOpcode, UINT8 writeOpcode, UINT8 port, UINT32 set,
                  UINT32 clear)
{
    UINT32 value = 0;
    SidebandRead32(reg, readOpcode, port, &value);
    value = (value & ~clear) | set;
    SidebandWrite32(reg, writeOpcode, port, value);
    return value;
}

UINT32 PowerRead()
{
    UINT32 value = 0;
    SidebandRead32(kPowerRegister, 0x06, kPortPower, &value);
    return value;
}

// The upper half of the register holds the lane mask and bits 1:0 go with it: they are set while
// any lane bit remains and cleared together with the mask when none does.
void PowerGating(UINT32 fuseBits, UINT8 config)
{
    const UINT32 v = HwMmioRead32(kPowerGating);
    const UINT16 m = LaneInitLaneMask(fuseBits, (UINT16)(v >> 16), config);
    if (m == 0) {
        HwMmioWrite32(kPowerGating, v & 0xFFFC);
    } else {
        HwMmioWrite32(kPowerGating, (UINT32)m << 16 | (v & 0xFFFC) | 3);
    }
}

// Selects the controller for the next sideband request, for example 0x10 for controller 2. The
// sideband routines do not write this register themselves, and ProgramController sets it before
// each read and each write.
void ControllerAccess(UINT32 index) { HwMmioWrite32(kSidebandExtension, index << 3); }

void ProgramController(UINT32 index)
{
    UINT32 value = 0;
    ControllerAccess(index);
    SidebandRead32(0xA30, 0x04, kPortController, &value);
    ControllerAccess(index);
    SidebandWrite32(0xA30, 0x05, kPortController, value | (1u << 14));
    ControllerAccess(index);
    SidebandRead32(0xA5C, 0x04, kPortController, &value);
    ControllerAccess(index);
    SidebandWrite32(0xA5C, 0x05, kPortController, value & ~(1u << 4));
}

// Stall times are in microseconds, so the first wait is 20 ms. config must be below
// kLaneConfigCount because it indexes kLaneConfigMask; LaneInitSequence checks that.
void PowerUp(const Stall &stall, UINT8 config)
{
    stall(20000);
    SidebandOr(kPowerRegister, 0x06, 0x07, kPortPower, 1u << 0, 0);
    stall(21100);
    // Polls every 10 ms until bit 12 of the power register reads 1. Nothing below is touched
    // before that.
    do {
        stall(10000);
    } while ((PowerRead() & (1u << 12)) == 0);

    MmioOr32(kLaneControl, config, 0x7);
    stall(10000);
    SidebandOr(kPowerRegister, 0x06, 0x07, kPortPower, 3u << 10, 0);
    stall(10000);

    // Configuration 1 has mask 0x0D, so controllers 1, 3 and 4 are programmed and 2 is left alone.
    for (UINT32 i = 1; i <= 4; i++) {
        if ((kLaneConfigMask[config] & (1u << (i - 1))) != 0) {
            ProgramController(i);
        }
    }
    MmioOr32(kLaneControl, 1u << 16);
    stall(10000);

    MmioOr32(kPmcControl, 1u << 3);
    HwMmioWrite32(kPmcStatus, 0x80000000u);
    // The signature MSR reads 0 when no microcode update is loaded, and the wait is then skipped.
    // Otherwise bit 0 of the status has 51 polls of 10 ms, about 510 ms, to appear before the
    // processor is halted in the dead loop.
    if (HwReadMsr(kMsrMicrocodeSignature) != 0) {
        UINT32 polls = 0;
        for (;;) {
            stall(10000);
            if ((HwMmioRead32(kPmcStatus) & 1) != 0) {
                break;
            }
            if (++polls == kLanePmcPolls) {
                HwDeadLoop();
            }
        }
    }

    for (UINT32 port = 1; port <= 4; port++) {
        if ((kLaneConfigMask[config] & (1u << (port - 1))) != 0) {
            // Bits 11:10 become 10b, for root ports whose lane is in use.
            MmioOr32(PciExpressAddress(port, 0, 0x4C), 1u << 11, 1u << 10);
        }
    }
}

} // namespace

EFI_STATUS LaneInitSequence(const EFI_PEI_SERVICES **PeiServices)
{
    EFI_PEI_PPI_DESCRIPTOR *descriptor = nullptr;
    const EFI_PEI_STALL_PPI *stallPpi = nullptr;
    const UINT8 *policy = nullptr;
    EFI_STATUS status =
        (*PeiServices)
            ->LocatePpi(PeiServices, &kEfiPeiStallPpiGuid, 0, &descriptor, (void **)&stallPpi);
    if (PeiIsError(status)) {
        return status;
    }
    status = (*PeiServices)
                 ->LocatePpi(PeiServices, &kLanePolicyPpiGuid, 0, &descriptor, (void **)&policy);
    if (PeiIsError(status)) {
        return status;
    }
    const UINT8 config = policy[kLanePolicyConfig];
    // Checked before the first hardware access, so a bad number leaves the board untouched.
    if (config >= kLaneConfigCount) {
        return EFI_INVALID_PARAMETER;
    }
    const Stall stall = {PeiServices, stallPpi};

    UINT32 fuse = 0;
    // C7h is not dword aligned, so SidebandRead32 gathers the word from the top byte of dword C4h
    // and the low three bytes of dword C8h.
    SidebandRead32(0xC7, 0x10, kPortFuses, &fuse);
    const UINT32 fuseBits = (fuse >> kFuseShift) & kFuseAll;
    if (policy[kLanePolicyPowerGating] != 0) {
        PowerGating(fuseBits, config);
    }
    // Takes the raw fuse word, not fuseBits, because FusedOff applies kFuseShift itself.
    LaneInitApplyRegisterTable(policy, fuse);
    // With all groups fused off the table has still been applied to the other ports, and only the
    // power-up is left out.
    if (fuseBits == kFuseAll) {
        return EFI_SUCCESS;
    }
    PowerUp(stall, config);
    return EFI_SUCCESS;
}
