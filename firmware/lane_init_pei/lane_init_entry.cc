/*
 * Runs the lane sequence first and then configures the root ports in two passes. The first pass
 * uses the I/O configuration routines and skips devices that do not answer with kIntelVendor; the
 * second writes devices 1 to 4 through the PCI Express window without that test. The status of the
 * sequence is dropped, so the ports are set up and EFI_SUCCESS is returned even when no lane was
 * programmed.
 */
#include "lane_init_pei/lane_init.h"
#include "pei/pei_hw.h"

namespace {

constexpr UINT16 kIntelVendor = 0x8086;

// Power limit value 0Ah in bits 14:7 of the slot capabilities, slot number in
// bits 31:19.
constexpr UINT32 kSlotCapabilities[] = {0x00080500, 0x00100500, 0x00180500, 0x00200500};

void MmioOr32(UINT32 address, UINT32 set) { HwMmioWrite32(address, HwMmioRead32(address) | set); }

} // namespace

extern "C" EFI_STATUS LaneInitPeimEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                        const EFI_PEI_SERVICES **PeiServices)
{
    LaneInitSequence(PeiServices);

    UINT32 slot = 1;
    for (UINT32 device = 1; device <= 4; device++) {
        if (LaneInitPciIoRead16(PciOffset(0, device, 0, 0x00)) != kIntelVendor) {
            continue;
        }
        LaneInitPciIoWrite16(PciOffset(0, device, 0, 0x8E), kIntelVendor);
        const UINT32 caps = LaneInitPciIoRead32(PciOffset(0, device, 0, 0x54));
        // Bits 18:0 are kept. The number counts the ports found so far, so with device 2 absent,
        // device 3 gets slot 2.
        LaneInitPciIoWrite32(PciOffset(0, device, 0, 0x54), (caps & 0x7FFFF) | slot << 19);
        slot++;
    }

    for (UINT32 device = 1; device <= 4; device++) {
        HwMmioWrite32(PciExpressAddress(device, 0, 0x54), kSlotCapabilities[device - 1]);
        const UINT32 control = PciExpressAddress(device, 0, 0x42);
        HwMmioWrite16(control, HwMmioRead16(control) | 0x0100);
        const UINT32 select = PciExpressAddress(device, 0, 0xF8);
        // Bits 2:0 become 0 for device 1 up to 3 for device 4, and the upper five bits stay.
        HwMmioWrite8(select, (UINT8)((HwMmioRead8(select) & ~0x7) | (device - 1)));
        MmioOr32(PciExpressAddress(device, 0, 0x8F8), 1u << 8);
    }
    MmioOr32(PciExpressAddress(1, 0, 0xB78), 0xFFFF);
    return EFI_SUCCESS;
}
