// Hardware access of the firmware modules. The image uses the processor
// directly (volatile MMIO, I/O ports, RDMSR, a dead loop); the host tests
// build the same module sources with PEI_HOST_SIM, where these calls go to the
// simulated board.
#pragma once

#include "pei_types.h"

constexpr UINT16 kPciConfigAddressPort = 0xCF8;
constexpr UINT16 kPciConfigDataPort = 0xCFC;

#if defined(PEI_HOST_SIM)

UINT8 HwMmioRead8(UINT32 address);
UINT16 HwMmioRead16(UINT32 address);
UINT32 HwMmioRead32(UINT32 address);
void HwMmioWrite8(UINT32 address, UINT8 value);
void HwMmioWrite16(UINT32 address, UINT16 value);
void HwMmioWrite32(UINT32 address, UINT32 value);
UINT16 HwIoRead16(UINT16 port);
UINT32 HwIoRead32(UINT16 port);
void HwIoWrite16(UINT16 port, UINT16 value);
void HwIoWrite32(UINT16 port, UINT32 value);
UINTN HwInterruptsSaveAndDisable();
void HwInterruptsRestore(UINTN flags);
UINT64 HwReadMsr(UINT32 index);
[[noreturn]] void HwDeadLoop();
// Memory shared with a bus-master device (the SMBus descriptor ring).
UINT32 HwDmaRead32(const volatile UINT32 *address);
void HwDmaWrite32(volatile UINT32 *address, UINT32 value);

#else

inline UINT8 HwMmioRead8(UINT32 address) { return *(volatile UINT8 *)(UINTN)address; }
inline UINT16 HwMmioRead16(UINT32 address) { return *(volatile UINT16 *)(UINTN)address; }
inline UINT32 HwMmioRead32(UINT32 address) { return *(volatile UINT32 *)(UINTN)address; }
inline void HwMmioWrite8(UINT32 address, UINT8 value) { *(volatile UINT8 *)(UINTN)address = value; }
inline void HwMmioWrite16(UINT32 address, UINT16 value)
{
    *(volatile UINT16 *)(UINTN)address = value;
}
inline void HwMmioWrite32(UINT32 address, UINT32 value)
{
    *(volatile UINT32 *)(UINTN)address = value;
}

// Port accesses clobber memory so that the compiler keeps them in order with
// the MMIO accesses around them.
inline UINT16 HwIoRead16(UINT16 port)
{
    UINT16 value;
    __asm__ volatile("inw %1, %0" : "=a"(value) : "Nd"(port) : "memory");
    return value;
}

inline UINT32 HwIoRead32(UINT16 port)
{
    UINT32 value;
    __asm__ volatile("inl %1, %0" : "=a"(value) : "Nd"(port) : "memory");
    return value;
}

inline void HwIoWrite16(UINT16 port, UINT16 value)
{
    __asm__ volatile("outw %0, %1" : : "a"(value), "Nd"(port) : "memory");
}

inline void HwIoWrite32(UINT16 port, UINT32 value)
{
    __asm__ volatile("outl %0, %1" : : "a"(value), "Nd"(port) : "memory");
}

// Returns EFLAGS as it was and clears the interrupt flag.
inline UINTN HwInterruptsSaveAndDisable()
{
    UINTN flags;
    __asm__ volatile("pushfl\n\tpopl %0\n\tcli" : "=r"(flags) : : "memory");
    return flags;
}

inline void HwInterruptsRestore(UINTN flags)
{
    if ((flags & 0x200) != 0) {
        __asm__ volatile("sti" : : : "memory");
    }
}

inline UINT64 HwReadMsr(UINT32 index)
{
    UINT32 low;
    UINT32 high;
    __asm__ volatile("rdmsr" : "=a"(low), "=d"(high) : "c"(index));
    return ((UINT64)high << 32) | low;
}

[[noreturn]] inline void HwDeadLoop()
{
    for (;;) {
        __asm__ volatile("pause" : : : "memory");
    }
}

inline UINT32 HwDmaRead32(const volatile UINT32 *address) { return *address; }
inline void HwDmaWrite32(volatile UINT32 *address, UINT32 value) { *address = value; }

#endif
