// The simulated board behind the firmware modules' hardware layer in the
// host tests: PEI services, PCI configuration space (memory-mapped and
// through CF8h/CFCh), the SoC's message bus, the power-management registers,
// an MSR, the Stall PPI and the two SMBus controllers with their descriptor
// rings. The modules are built unchanged with PEI_HOST_SIM.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "pei/pei_types.h"

namespace peisim {

// Thrown where the image would hold the processor in a dead loop.
struct DeadLoopReached {};

struct Access {
    enum Kind {
        MmioRead,
        MmioWrite,
        IoRead,
        IoWrite
    } kind;
    unsigned width;
    uint32_t address;
    uint32_t value;
    bool interrupts; // the interrupt flag at the time of the access
    uint32_t cf8;    // CF8h at the time of the access
};

// One message-bus request: the control word written, the extended address
// and extension registers as the SoC saw them, the register reached and the
// data read or written.
struct SidebandRequest {
    uint32_t mcr;
    uint32_t mcrx;
    uint32_t extension;
    uint8_t port;
    uint32_t reg;
    bool write;
    uint32_t data;
};

// A register bit that reads as set from the n-th read on (0: never).
struct PollBit {
    uint32_t mask;
    uint32_t readsUntilSet;
    uint32_t reads;
};

// What an SMBus controller saw when it took a descriptor.
struct SmbusTransfer {
    uint32_t word0;
    std::array<uint8_t, 16> data;
};

struct SmbusController {
    std::array<uint8_t, 0x400> regs{};
    bool neverComplete = false;
    bool errorBit = false;
    bool stayBusy = false;
    bool stuckReadIndex = false;
    std::vector<uint8_t> response; // bytes a read puts into the data area
    std::vector<SmbusTransfer> transfers;
    uint32_t doorbells = 0;
    uint32_t Reg32(uint32_t offset) const;
    void SetReg32(uint32_t offset, uint32_t value);
};

struct PoolBlock {
    uint8_t *start;
    size_t size;
};

struct Board {
    // PCI configuration space of bus 0, by device << 3 | function.
    std::map<uint32_t, std::array<uint8_t, 4096>> pci;
    uint32_t cf8 = 0;
    bool interrupts = true;

    // Message bus: registers by port << 32 | register; extended registers.
    std::map<uint64_t, uint32_t> sideband;
    std::map<uint64_t, PollBit> sidebandPoll;
    uint32_t mcrx = 0;
    uint32_t mdr = 0;
    uint32_t extension = 0;
    std::vector<SidebandRequest> requests;

    // Other MMIO registers, by address.
    std::map<uint32_t, uint32_t> mmio;
    std::map<uint32_t, PollBit> mmioPoll;

    std::array<SmbusController, 2> smbus;
    std::map<uint32_t, uint64_t> msr;
    std::vector<UINTN> stalls;
    std::vector<Access> log;
    bool logReads = true;

    // Reads of one watched MMIO address.
    uint32_t mmioWatch = 0;
    uint64_t mmioWatchReads = 0;
    // Reads of one watched word of memory shared with a device.
    const volatile void *dmaWatch = nullptr;
    uint64_t dmaWatchReads = 0;

    // PEI services.
    EFI_PEI_SERVICES services{};
    const EFI_PEI_SERVICES *servicesPointer = &services;
    struct Ppi {
        EFI_GUID guid;
        void *ppi;
        EFI_PEI_PPI_DESCRIPTOR descriptor;
    };
    std::vector<Ppi> ppis;
    std::vector<const EFI_PEI_PPI_DESCRIPTOR *> installed;
    std::vector<const EFI_PEI_NOTIFY_DESCRIPTOR *> notifies;
    EFI_STATUS locateStatus = EFI_SUCCESS; // when an error: what every LocatePpi answers
    int poolAllocationsLeft = -1;          // -1: no limit
    EFI_STATUS pagesStatus = EFI_SUCCESS;
    std::vector<PoolBlock> poolBlocks;
    uint32_t pageAllocations = 0;
    uint8_t *arenaNext = nullptr;
    EFI_PEI_STALL_PPI stallPpi{};

    const EFI_PEI_SERVICES **Services() { return &servicesPointer; }
    void AddPpi(const EFI_GUID &guid, void *ppi);
    void AddStallPpi();
    // The PPIs installed with a GUID, in order.
    std::vector<const EFI_PEI_PPI_DESCRIPTOR *> Installed(const EFI_GUID &guid) const;
    // False when anything wrote into the guard bytes around a pool block.
    bool PoolGuardsIntact() const;

    std::array<uint8_t, 4096> &AddPciDevice(uint32_t device, uint32_t function = 0);
    uint32_t PciRead(uint32_t device, uint32_t function, uint32_t reg, unsigned width) const;
    void PciWrite(uint32_t device, uint32_t function, uint32_t reg, uint32_t value, unsigned width);
    uint32_t Sideband(uint8_t port, uint32_t reg) const;
    void SetSideband(uint8_t port, uint32_t reg, uint32_t value);
    // Register writes seen at an address, in order.
    std::vector<uint32_t> Writes(uint32_t address) const;
};

// The board of the running test, fresh for every test.
Board &board();
void ResetBoard();

bool SameGuid(const EFI_GUID &a, const EFI_GUID &b);

} // namespace peisim
