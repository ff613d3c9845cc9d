#include "pei_sim.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "pei/pei_hw.h"

namespace peisim {

namespace {

constexpr size_t kArenaSize = 1 << 20;
// A multiple of 8, so the pointer behind the front guard keeps the 8-byte alignment of the block
// itself.
constexpr size_t kGuard = 16;
constexpr uint8_t kGuardByte = 0xCC;
constexpr uint8_t kPoolFill = 0xA5; // pool memory is not zeroed

std::unique_ptr<Board> gBoard;

// Pool and pages come from one arena below 4 GiB, as on the target, so the
// 32-bit address fields of the modules hold them in a 64-bit build too.
uint8_t *Arena()
{
    // Mapped once per process and never unmapped; ResetBoard rewinds and clears the same memory.
    static uint8_t *arena = [] {
        int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_32BIT
        flags |= MAP_32BIT;
#endif
        void *p = mmap(nullptr, kArenaSize, PROT_READ | PROT_WRITE, flags, -1, 0);
        if (p == MAP_FAILED) {
            abort();
        }
        return static_cast<uint8_t *>(p);
    }();
    return arena;
}

uint8_t *ArenaTake(size_t size, size_t align)
{
    Board &b = board();
    // Rounds up to the next multiple of align, which must be a power of two: with align 4096, an
    // address ending in 0x1010 moves up to 0x2000.
    uintptr_t at = (reinterpret_cast<uintptr_t>(b.arenaNext) + align - 1) & ~(align - 1);
    // On exhaustion arenaNext stays where it was, so a smaller request can still succeed
    // afterwards.
    if (at + size > reinterpret_cast<uintptr_t>(Arena()) + kArenaSize) {
        return nullptr;
    }
    b.arenaNext = reinterpret_cast<uint8_t *>(at + size);
    return reinterpret_cast<uint8_t *>(at);
}

EFI_STATUS FakeInstallPpi(const EFI_PEI_SERVICES **, const EFI_PEI_PPI_DESCRIPTOR *list)
{
    // Keeps the caller's pointer, not a copy, so the descriptor must outlive the test's look at
    // it.
    board().installed.push_back(list);
    return EFI_SUCCESS;
}

EFI_STATUS FakeLocatePpi(const EFI_PEI_SERVICES **, const EFI_GUID *guid, UINTN instance,
                         EFI_PEI_PPI_DESCRIPTOR **descriptor, void **ppi)
{
    Board &b = board();
    if (PeiIsError(b.locateStatus)) {
        return b.locateStatus;
    }
    UINTN seen = 0;
    for (Board::Ppi &entry : b.ppis) {
        // The counter advances only on a matching GUID, because && skips the right side otherwise.
        // Instance 1 therefore means the second entry with this GUID, whatever lies between.
        if (SameGuid(entry.guid, *guid) && seen++ == instance) {
            if (descriptor != nullptr) {
                *descriptor = &entry.descriptor;
            }
            *ppi = entry.ppi;
            return EFI_SUCCESS;
        }
    }
    return EFI_NOT_FOUND;
}

EFI_STATUS FakeNotifyPpi(const EFI_PEI_SERVICES **, const EFI_PEI_NOTIFY_DESCRIPTOR *list)
{
    board().notifies.push_back(list);
    return EFI_SUCCESS;
}

EFI_STATUS FakeAllocatePool(const EFI_PEI_SERVICES **, UINTN size, void **buffer)
{
    Board &b = board();
    // Zero fails, a positive count is used up, and a negative one is never touched. With 2, two
    // calls get through and the third reports out of resources.
    if (b.poolAllocationsLeft == 0) {
        return EFI_OUT_OF_RESOURCES;
    }
    if (b.poolAllocationsLeft > 0) {
        b.poolAllocationsLeft--;
    }
    // A request for 20 bytes takes 52: guard at 0 to 15, the caller's bytes at 16 to 35, guard at
    // 36 to 51.
    uint8_t *block = ArenaTake(size + 2 * kGuard, 8);
    if (block == nullptr) {
        return EFI_OUT_OF_RESOURCES;
    }
    memset(block, kGuardByte, kGuard);
    memset(block + kGuard, kPoolFill, size);
    memset(block + kGuard + size, kGuardByte, kGuard);
    b.poolBlocks.push_back({block + kGuard, size});
    *buffer = block + kGuard;
    return EFI_SUCCESS;
}

EFI_STATUS FakeAllocatePages(const EFI_PEI_SERVICES **, UINT32 type, UINTN pages,
                             EFI_PHYSICAL_ADDRESS *memory)
{
    Board &b = board();
    // Counted before the checks, so failed requests show up in the total too.
    b.pageAllocations++;
    // An injected error takes precedence over the check of the memory type.
    if (PeiIsError(b.pagesStatus) || type != EfiBootServicesData) {
        return PeiIsError(b.pagesStatus) ? b.pagesStatus : EFI_INVALID_PARAMETER;
    }
    uint8_t *page = ArenaTake(pages * 4096, 4096);
    if (page == nullptr) {
        return EFI_OUT_OF_RESOURCES;
    }
    memset(page, kPoolFill, pages * 4096);
    *memory = reinterpret_cast<uintptr_t>(page);
    return EFI_SUCCESS;
}

EFI_STATUS FakeStall(const EFI_PEI_SERVICES **, const EFI_PEI_STALL_PPI *, UINTN microseconds)
{
    // Records the requested time without waiting, which keeps tests with long timeouts fast.
    board().stalls.push_back(microseconds);
    return EFI_SUCCESS;
}

uint32_t GetBytes(const uint8_t *p, unsigned width)
{
    // Starts at zero so that a copy of fewer than 4 bytes leaves the upper ones clear. memcpy also
    // permits unaligned offsets.
    uint32_t value = 0;
    memcpy(&value, p, width);
    return value;
}

void PutBytes(uint8_t *p, uint32_t value, unsigned width) { memcpy(p, &value, width); }

// Overlays the simulated bit on the value just read, leaving the stored register alone. With
// readsUntilSet 3, reads 1 and 2 return the mask bits clear and read 3 and later return them set,
// whatever the register holds.
template <typename Key>
uint32_t ApplyPoll(std::map<Key, PollBit> &polls, Key key, uint32_t value)
{
    auto it = polls.find(key);
    if (it == polls.end()) {
        return value;
    }
    PollBit &poll = it->second;
    poll.reads++;
    if (poll.readsUntilSet != 0 && poll.reads >= poll.readsUntilSet) {
        return value | poll.mask;
    }
    return value & ~poll.mask;
}

bool IsReadOpcode(uint8_t opcode) { return (opcode & 1) == 0; }

void SidebandControl(Board &b, uint32_t mcr)
{
    // Writing the control word carries out the request at once, so the extended address, the
    // extension and, for a write, the data register must be loaded first. Control word 0x10041200
    // with mcrx 0x100 means opcode 0x10, port 4, register 0x112.
    SidebandRequest request{};
    request.mcr = mcr;
    request.mcrx = b.mcrx;
    request.extension = b.extension;
    request.port = static_cast<uint8_t>(mcr >> 16);
    // The SoC combines the extended address with every request.
    request.reg = (b.mcrx & 0xFFFFFF00u) | ((mcr >> 8) & 0xFF);
    const uint8_t opcode = static_cast<uint8_t>(mcr >> 24);
    const uint64_t key = static_cast<uint64_t>(request.port) << 32 | request.reg;
    if (IsReadOpcode(opcode)) {
        b.mdr = ApplyPoll(b.sidebandPoll, key, b.Sideband(request.port, request.reg));
    } else {
        b.sideband[key] = b.mdr;
        request.write = true;
    }
    // Taken after the transfer, so it holds the fetched data for a read and the stored data for a
    // write.
    request.data = b.mdr;
    b.requests.push_back(request);
}

// The controller takes every descriptor from its read index up to the
// software's write index.
void SmbusDoorbell(SmbusController &c)
{
    c.doorbells++;
    if (c.neverComplete) {
        return;
    }
    const uint64_t ring = (c.Reg32(0x100) & 0xFFFFFFC0u) | static_cast<uint64_t>(c.Reg32(0x104))
                                                               << 32;
    // The register holds the slot count minus one: 7 means 8 slots, and the read index goes from 7
    // back to 0.
    const uint32_t slots = static_cast<uint32_t>(c.regs[0x110]) + 1;
    // Equal indexes mean an empty ring. The write index must lie below the slot count, or the
    // wrapping read index never meets it.
    while (c.regs[0x10E] != c.regs[0x10A]) {
        auto *descriptor = reinterpret_cast<volatile uint32_t *>(
            static_cast<uintptr_t>(ring + 16 * c.regs[0x10E]));
        const uint64_t dataAddress = descriptor[2] | static_cast<uint64_t>(descriptor[3]) << 32;
        auto *data = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(dataAddress));
        // The data area is captured before a response overwrites it. All 16 bytes are copied
        // whatever the transfer length, so the buffer must be at least that large.
        SmbusTransfer transfer{};
        transfer.word0 = descriptor[0];
        memcpy(transfer.data.data(), data, 16);
        c.transfers.push_back(transfer);
        if ((transfer.word0 & 1) != 0 && !c.errorBit && !c.response.empty()) {
            memcpy(data, c.response.data(), std::min<size_t>(c.response.size(), 16));
        }
        // ORs the result in, so status bits already in the descriptor survive and software has to
        // clear them before reusing a slot.
        descriptor[1] = descriptor[1] | (c.errorBit ? 0x20 : 0x01);
        // The descriptor is already marked finished here; only the index fails to move.
        if (c.stuckReadIndex) {
            return;
        }
        c.regs[0x10E] = static_cast<uint8_t>((c.regs[0x10E] + 1) % slots);
    }
}

void SmbusWrite(SmbusController &c, uint32_t offset, uint32_t value, unsigned width)
{
    // The doorbell waits until every byte is stored. A 32-bit write of 0x00030001 at 0x108 also
    // sets the write index at 0x10A to 3, and the controller must see that new index when it
    // starts.
    bool ring = false;
    for (unsigned k = 0; k < width; k++) {
        const uint32_t at = offset + k;
        const uint8_t byte = static_cast<uint8_t>(value >> (8 * k));
        // Only bits 4 and 5 can be cleared: with 0x31 stored, writing 0x10 leaves 0x21.
        if (at == 0x10C) {
            // Busy is read-only, the status bits clear when written with ones.
            c.regs[at] = static_cast<uint8_t>(c.regs[at] & ~(byte & 0x30));
        } else {
            c.regs[at] = byte;
        }
        if (at == 0x108 && (byte & 1) != 0) {
            ring = true;
        }
    }
    if (ring) {
        SmbusDoorbell(c);
    }
}

uint32_t SmbusRead(SmbusController &c, uint32_t offset, unsigned width)
{
    uint32_t value = GetBytes(&c.regs[offset], width);
    // Applies to any access that covers byte 0x10C, shifting the busy bit to its place in the
    // result. A 32-bit read at 0x10A gets it in bit 16.
    if (c.stayBusy && offset <= 0x10C && offset + width > 0x10C) {
        value |= 1u << (8 * (0x10C - offset));
    }
    return value;
}

SmbusController *SmbusAt(Board &b, uint32_t address, uint32_t *offset)
{
    for (uint32_t i = 0; i < 2; i++) {
        const uint32_t base = 0xD8100000u + i * 0x1000;
        if (address >= base && address < base + 0x400) {
            *offset = address - base;
            return &b.smbus[i];
        }
    }
    return nullptr;
}

// One MiB covers bus 0: 32 devices of 8 functions with 4 KiB each.
bool IsPciExpress(uint32_t address) { return address >= 0xE0000000u && address < 0xE0100000u; }

uint32_t MmioAccess(uint32_t address, unsigned width, uint32_t value, bool write)
{
    Board &b = board();
    if (!write && address == b.mmioWatch) {
        b.mmioWatchReads++;
    }
    // Logged before the access is carried out, so a read entry carries the 0 passed in, not the
    // data returned.
    if (write || b.logReads) {
        b.log.push_back({write ? Access::MmioWrite : Access::MmioRead, width, address, value,
                         b.interrupts, b.cf8});
    }
    uint32_t offset = 0;
    // These addresses lie inside the PCI Express window, so they must be tested first, or the
    // message bus registers would land in the configuration space of device 0.
    if (address >= 0xE00000D0u && address <= 0xE00000DCu) {
        uint32_t *reg = address == 0xE00000D0u   ? nullptr
                        : address == 0xE00000D4u ? &b.mdr
                        : address == 0xE00000D8u ? &b.mcrx
                                                 : &b.extension;
        if (!write) {
            return reg != nullptr ? *reg : 0;
        }
        if (reg == nullptr) {
            SidebandControl(b, value);
        } else {
            *reg = value;
        }
        return 0;
    }
    // Address 0xE00FA004 selects device 31, function 2, register 4.
    if (IsPciExpress(address)) {
        const uint32_t device = (address >> 15) & 0x1F;
        const uint32_t function = (address >> 12) & 7;
        if (write) {
            b.PciWrite(device, function, address & 0xFFF, value, width);
            return 0;
        }
        return b.PciRead(device, function, address & 0xFFF, width);
    }
    if (SmbusController *c = SmbusAt(b, address, &offset)) {
        if (write) {
            SmbusWrite(*c, offset, value, width);
            return 0;
        }
        return SmbusRead(*c, offset, width);
    }
    if (write) {
        // Keyed by the exact address without regard to width, so a byte read at address + 1 does
        // not see part of a 32-bit value written at the address.
        b.mmio[address] = value;
        return 0;
    }
    return ApplyPoll(b.mmioPoll, address, b.mmio[address]);
}

uint32_t IoAccess(uint16_t port, unsigned width, uint32_t value, bool write)
{
    Board &b = board();
    // Port accesses are logged even with logReads off. A write to CF8h is logged with the previous
    // cf8 value, since the new one is stored below.
    b.log.push_back(
        {write ? Access::IoWrite : Access::IoRead, width, port, value, b.interrupts, b.cf8});
    if (port == 0xCF8 && width == 4) {
        if (write) {
            b.cf8 = value;
        }
        return b.cf8;
    }
    // Configuration data is reached only with the enable bit set and bus 0 selected, and only if
    // the access ends within CFCh to CFFh.
    if (port >= 0xCFC && port + width <= 0xD00 && (b.cf8 & 0x80000000u) != 0 &&
        ((b.cf8 >> 16) & 0xFF) == 0) {
        const uint32_t device = (b.cf8 >> 11) & 0x1F;
        const uint32_t function = (b.cf8 >> 8) & 7;
        // The port supplies the low two register bits: cf8 0x8000FA40 with port 0xCFE reaches
        // device 31, function 2, register 0x42.
        const uint32_t reg = (b.cf8 & 0xFC) + (port - 0xCFC);
        if (write) {
            b.PciWrite(device, function, reg, value, width);
            return 0;
        }
        return b.PciRead(device, function, reg, width);
    }
    // Unclaimed ports read as all ones in the access width, 0xFFFF for two bytes.
    return write ? 0 : 0xFFFFFFFFu >> (32 - 8 * width);
}

} // namespace

uint32_t SmbusController::Reg32(uint32_t offset) const { return GetBytes(&regs[offset], 4); }

void SmbusController::SetReg32(uint32_t offset, uint32_t value)
{
    PutBytes(&regs[offset], value, 4);
}

bool SameGuid(const EFI_GUID &a, const EFI_GUID &b) { return memcmp(&a, &b, sizeof(a)) == 0; }

Board &board() { return *gBoard; }

void ResetBoard()
{
    // Replacing the board drops its logs, devices and injected faults together, and references
    // taken from the old one become invalid. Services not assigned below stay zeroed.
    gBoard = std::make_unique<Board>();
    Board &b = *gBoard;
    b.services.Hdr.Signature = 0x5652455320494550ull; // "PEI SERV"
    b.services.Hdr.HeaderSize = sizeof(EFI_PEI_SERVICES);
    b.services.InstallPpi = FakeInstallPpi;
    b.services.LocatePpi = FakeLocatePpi;
    b.services.NotifyPpi = FakeNotifyPpi;
    b.services.AllocatePool = FakeAllocatePool;
    b.services.AllocatePages = FakeAllocatePages;
    b.stallPpi.Resolution = 1;
    b.stallPpi.Stall = FakeStall;
    // Memory from the previous test is handed out again, so no pointer into the arena may be kept
    // across a reset.
    b.arenaNext = Arena();
    memset(Arena(), 0, kArenaSize);
}

void Board::AddPpi(const EFI_GUID &guid, void *ppi)
{
    // Keeps up to 16 entries from moving. Each descriptor points at the GUID in its own entry, and
    // LocatePpi hands out descriptor addresses, so a reallocation would leave both dangling.
    ppis.reserve(16);
    // The descriptor starts empty because the GUID's final address is known only once the entry is
    // in the vector.
    ppis.push_back({guid, ppi, {}});
    Ppi &entry = ppis.back();
    entry.descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                        &entry.guid, ppi};
}

// Publishing is left to the test, so without this call a module's lookup gets EFI_NOT_FOUND.
void Board::AddStallPpi() { AddPpi(kEfiPeiStallPpiGuid, &stallPpi); }

std::vector<const EFI_PEI_PPI_DESCRIPTOR *> Board::Installed(const EFI_GUID &guid) const
{
    std::vector<const EFI_PEI_PPI_DESCRIPTOR *> found;
    for (const EFI_PEI_PPI_DESCRIPTOR *d : installed) {
        if (SameGuid(*d->Guid, guid)) {
            found.push_back(d);
        }
    }
    return found;
}

bool Board::PoolGuardsIntact() const
{
    for (const PoolBlock &block : poolBlocks) {
        // Starts at 1 so one counter serves both sides: start[-1] to start[-16] in front,
        // start[size] to start[size + 15] behind.
        for (size_t k = 1; k <= kGuard; k++) {
            if (block.start[-static_cast<ptrdiff_t>(k)] != kGuardByte ||
                block.start[block.size + k - 1] != kGuardByte) {
                return false;
            }
        }
    }
    return true;
}

std::array<uint8_t, 4096> &Board::AddPciDevice(uint32_t device, uint32_t function)
{
    // Creates a zero-filled configuration space on first use and returns the existing one,
    // contents kept, after that. The reference stays valid as more devices are added, because map
    // nodes do not move.
    return pci[device << 3 | function];
}

uint32_t Board::PciRead(uint32_t device, uint32_t function, uint32_t reg, unsigned width) const
{
    auto it = pci.find(device << 3 | function);
    if (it == pci.end()) {
        return 0xFFFFFFFFu >> (32 - 8 * width); // no device answers
    }
    return GetBytes(&it->second[reg], width);
}

void Board::PciWrite(uint32_t device, uint32_t function, uint32_t reg, uint32_t value,
                     unsigned width)
{
    auto it = pci.find(device << 3 | function);
    // Writes to an absent device are dropped. A present one takes every bit as written, with no
    // read-only fields.
    if (it != pci.end()) {
        PutBytes(&it->second[reg], value, width);
    }
}

uint32_t Board::Sideband(uint8_t port, uint32_t reg) const
{
    // A register never set reads as 0, and the lookup adds no entry.
    auto it = sideband.find(static_cast<uint64_t>(port) << 32 | reg);
    return it == sideband.end() ? 0 : it->second;
}

void Board::SetSideband(uint8_t port, uint32_t reg, uint32_t value)
{
    sideband[static_cast<uint64_t>(port) << 32 | reg] = value;
}

std::vector<uint32_t> Board::Writes(uint32_t address) const
{
    std::vector<uint32_t> values;
    for (const Access &a : log) {
        // Matches the starting address only, so a wider write that begins lower and overlaps this
        // address is not included.
        if (a.kind == Access::MmioWrite && a.address == address) {
            values.push_back(a.value);
        }
    }
    return values;
}

} // namespace peisim

using peisim::board;

UINT8 HwMmioRead8(UINT32 address)
{
    return static_cast<UINT8>(peisim::MmioAccess(address, 1, 0, false));
}
UINT16 HwMmioRead16(UINT32 address)
{
    return static_cast<UINT16>(peisim::MmioAccess(address, 2, 0, false));
}
UINT32 HwMmioRead32(UINT32 address) { return peisim::MmioAccess(address, 4, 0, false); }
void HwMmioWrite8(UINT32 address, UINT8 value) { peisim::MmioAccess(address, 1, value, true); }
void HwMmioWrite16(UINT32 address, UINT16 value) { peisim::MmioAccess(address, 2, value, true); }
void HwMmioWrite32(UINT32 address, UINT32 value) { peisim::MmioAccess(address, 4, value, true); }
UINT16 HwIoRead16(UINT16 port) { return static_cast<UINT16>(peisim::IoAccess(port, 2, 0, false)); }
UINT32 HwIoRead32(UINT16 port) { return peisim::IoAccess(port, 4, 0, false); }
void HwIoWrite16(UINT16 port, UINT16 value) { peisim::IoAccess(port, 2, value, true); }
void HwIoWrite32(UINT16 port, UINT32 value) { peisim::IoAccess(port, 4, value, true); }

UINTN HwInterruptsSaveAndDisable()
{
    // Bit 9 is the x86 interrupt flag and bit 1 always reads as one. A nested save returns 0x002,
    // so the inner restore leaves interrupts off until the outer one passes 0x202 back.
    const UINTN flags = board().interrupts ? 0x202 : 0x002;
    board().interrupts = false;
    return flags;
}

void HwInterruptsRestore(UINTN flags) { board().interrupts = (flags & 0x200) != 0; }

// An MSR the test has not set reads as 0.
UINT64 HwReadMsr(UINT32 index) { return board().msr[index]; }

// Throwing unwinds out of the module, so the test regains control and can check that the halt was
// reached.
void HwDeadLoop() { throw peisim::DeadLoopReached{}; }

UINT32 HwDmaRead32(const volatile UINT32 *address)
{
    // Counts polls of a single word, which lets a test bound how often a module looks at a
    // descriptor.
    if (address == board().dmaWatch) {
        board().dmaWatchReads++;
    }
    return *address;
}

// Goes straight to host memory and leaves no log entry.
void HwDmaWrite32(volatile UINT32 *address, UINT32 value) { *address = value; }
