/*
 * Reads and writes PCI configuration space through the CF8h/CFCh port pair. Each routine opens a
 * window, moves one value through the data port and closes the window again, so calls leave no
 * state behind in the address port.
 */
#include "lane_init_pei/lane_init.h"
#include "pei/pei_hw.h"

namespace {

// Turns the PciOffset form into the CF8h form: device 1, register 54h is 0x8054 and becomes
// 0x80000854. Register bits 11:8 are dropped, so only the first 256 bytes can be reached.
UINT32 ConfigAddress(UINT32 address)
{
    return ((address >> 4) & 0xFFFF00u) | (address & 0xFC) | 0x80000000u;
}

// Every access keeps interrupts off while CF8h holds its address and puts
// back what CF8h held before.
struct ConfigWindow {
    UINTN Flags;
    UINT32 Saved;
};

ConfigWindow OpenWindow(UINT32 address)
{
    ConfigWindow window;
    window.Flags = HwInterruptsSaveAndDisable();
    window.Saved = HwIoRead32(kPciConfigAddressPort);
    HwIoWrite32(kPciConfigAddressPort, ConfigAddress(address));
    return window;
}

void CloseWindow(const ConfigWindow &window)
{
    // The port is restored before interrupts return; otherwise a handler could run with the
    // address of this access still in CF8h.
    HwIoWrite32(kPciConfigAddressPort, window.Saved);
    HwInterruptsRestore(window.Flags);
}

// CF8h selects a whole dword, so the low address bits pick the bytes: register 8Eh is accessed at
// CFEh.
UINT16 DataPort(UINT32 address) { return (UINT16)(kPciConfigDataPort + (address & 3)); }

} // namespace

UINT16 LaneInitPciIoRead16(UINT32 Address)
{
    const ConfigWindow window = OpenWindow(Address);
    const UINT16 value = HwIoRead16(DataPort(Address));
    CloseWindow(window);
    return value;
}

void LaneInitPciIoWrite16(UINT32 Address, UINT16 Value)
{
    const ConfigWindow window = OpenWindow(Address);
    HwIoWrite16(DataPort(Address), Value);
    CloseWindow(window);
}

// Address must be a multiple of 4, since its low two bits are ignored.
UINT32 LaneInitPciIoRead32(UINT32 Address)
{
    const ConfigWindow window = OpenWindow(Address);
    const UINT32 value = HwIoRead32(kPciConfigDataPort);
    CloseWindow(window);
    return value;
}

void LaneInitPciIoWrite32(UINT32 Address, UINT32 Value)
{
    const ConfigWindow window = OpenWindow(Address);
    HwIoWrite32(kPciConfigDataPort, Value);
    CloseWindow(window);
}
