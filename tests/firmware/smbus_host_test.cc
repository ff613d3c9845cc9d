/*
 * Checks an SMBus host driver for the PEI phase against a simulated board that records register
 * accesses, pool blocks and transfers. The fixture puts a policy PPI and two PCI functions on a
 * fresh board, Enter runs the driver's entry point, and Execute goes through the PPI that the
 * entry installed, so Enter has to come first. The first transfer on a controller builds its
 * descriptor ring, later ones reuse it, and the end-of-PEI callback takes it down. Tests set fault
 * switches on the simulated controller and afterwards read its registers, recorded transfers and
 * doorbell count.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pei_sim.h"
#include "smbus_host_pei/smbus_host.h"

namespace {

using peisim::board;

// MMIO base expected for controller 0. Controller 1 follows 0x1000 higher, at 0xD8101000.
constexpr uint32_t kMmio0 = 0xD8100000;

class SmbusHostTest : public ::testing::Test {
  protected:
    // Two tests also call this in mid-body to start again from a fresh board, so it must not rely
    // on running once.
    void SetUp() override
    {
        peisim::ResetBoard();
        board().AddPpi(kSmbusPolicyPpiGuid, policy_);
        for (uint32_t fn = 0; fn < 2; fn++) {
            auto &config = board().AddPciDevice(19, fn);
            const uint32_t bar0 = 0x12345604; // old address bits, memory attributes 04h
            memcpy(&config[0x10], &bar0, 4);
        }
    }

    // A fatal assertion inside a helper returns from the helper alone, so after a failed entry the
    // test body still goes on.
    void Enter() { ASSERT_EQ(SmbusHostPeimEntry(nullptr, board().Services()), EFI_SUCCESS); }

    // PPIs are looked up in installation order, which is also the PCI function order. The at()
    // call throws when the entry installed fewer than asked for, so a bad index cannot pass
    // unnoticed.
    SMBUS_HOST_PPI *Ppi(size_t index)
    {
        return static_cast<SMBUS_HOST_PPI *>(board().Installed(kSmbusHostPpiGuid).at(index)->Ppi);
    }

    // The fixed device address 0x50 shows up in the low byte of the command word as 0xA0 for a
    // write and 0xA1 for a read: 0x50 shifted left by one, with the direction in bit 0.
    EFI_STATUS Execute(EFI_SMBUS_OPERATION op, UINTN *length, void *buffer, size_t index = 0,
                       UINTN command = 0x10, BOOLEAN pec = 0)
    {
        EFI_SMBUS_DEVICE_ADDRESS address{};
        address.SmbusDeviceAddress = 0x50;
        SMBUS_HOST_PPI *ppi = Ppi(index);
        return ppi->Execute(nullptr, ppi, address, command, op, pec, length, buffer);
    }

    // A plain one-byte write, for tests where the state of the ring or the controller matters and
    // the data does not.
    EFI_STATUS WriteByte(size_t index = 0)
    {
        UINTN length = 1;
        uint8_t byte = 0xAA;
        return Execute(EfiSmbusWriteByte, &length, &byte, index);
    }

    peisim::SmbusController &Controller(size_t index = 0) { return board().smbus[index]; }

    // The driver keeps a pointer to this policy in its instance, so the storage has to last as
    // long as the test, which a fixture member does.
    alignas(8) uint8_t policy_[16] = {};
};

TEST_F(SmbusHostTest, EntryPublishesBothControllersAndTheEndOfPeiCallback)
{
    Enter();
    peisim::Board &b = board();
    const auto installed = b.Installed(kSmbusHostPpiGuid);
    ASSERT_EQ(installed.size(), 2u);
    for (uint32_t i = 0; i < 2; i++) {
        EXPECT_EQ(installed[i]->Flags, 0x80000010u);
        auto *ppi = static_cast<SMBUS_HOST_PPI *>(installed[i]->Ppi);
        EXPECT_EQ(ppi->ArpDevice(nullptr, ppi, 1, nullptr, nullptr), EFI_UNSUPPORTED);
        EXPECT_EQ(ppi->GetArpMap(nullptr, ppi, nullptr, nullptr), EFI_UNSUPPORTED);
        EXPECT_EQ(ppi->Notify(nullptr, ppi, {}, 0, nullptr), EFI_UNSUPPORTED);
        // BAR0: the controller's base over the old attribute bits only.
        EXPECT_EQ(b.PciRead(19, i, 0x10, 4), 0xD8100004u + i * 0x1000);
        // Memory decoding (bit 1) and bus mastering (bit 2) must both be on: the first for the
        // register accesses, the second for the ring that the controller reads from memory.
        EXPECT_EQ(b.PciRead(19, i, 0x04, 2), 0x0006);
        // The PPI is embedded in the instance, so stepping back by its offset gives the enclosing
        // structure. This holds only while the installed pointer is the address of that member.
        const auto *instance = reinterpret_cast<const SMBUS_HOST_INSTANCE *>(
            static_cast<const uint8_t *>(installed[i]->Ppi) -
            __builtin_offsetof(SMBUS_HOST_INSTANCE, Ppi));
        EXPECT_EQ(memcmp(&instance->Signature, "psm2", 4), 0);
        EXPECT_EQ(instance->Policy, policy_);
        // No ring memory is taken at entry; it waits for the first Execute.
        EXPECT_EQ(instance->RingPool, 0u);
    }
    ASSERT_EQ(b.notifies.size(), 1u);
    EXPECT_EQ(b.notifies[0]->Flags, 0x80000020u);
    EXPECT_TRUE(peisim::SameGuid(*b.notifies[0]->Guid, kEfiEndOfPeiPhasePpiGuid));
    EXPECT_EQ(b.notifies[0]->Notify, SmbusHostOnEndOfPei);
}

TEST_F(SmbusHostTest, EntryWithoutPolicyOrPoolSetsUpWhatItCan)
{
    // A missing policy does not fail the entry: nothing is installed and BAR0 stays unwritten, yet
    // the end-of-PEI callback is still registered, so that callback has to cope with having no
    // instances.
    board().locateStatus = EFI_NOT_FOUND;
    Enter();
    EXPECT_TRUE(board().installed.empty());
    EXPECT_TRUE(board().Writes(kSmbusPciBase + 0x10).empty());
    EXPECT_EQ(board().notifies.size(), 1u);

    SetUp();
    // One allocation is enough for the first controller's instance. The second one fails, and its
    // BAR0 must then stay untouched, which shows that the instance is allocated before the
    // hardware is programmed.
    board().poolAllocationsLeft = 1;
    Enter();
    EXPECT_EQ(board().Installed(kSmbusHostPpiGuid).size(), 1u);
    // Configuration space of function 1 lies 0x1000 above that of function 0, and BAR0 is at
    // offset 0x10 within it.
    EXPECT_TRUE(board().Writes(kSmbusPciBase + 0x1000 + 0x10).empty());
}

// One transfer with its expected outcome. For a case with status EFI_UNSUPPORTED or
// EFI_INVALID_PARAMETER, the fields after the status are not looked at, as the transfer must never
// start.
struct OperationCase {
    const char *name;
    EFI_SMBUS_OPERATION op;
    UINTN length;
    BOOLEAN pec;
    std::vector<uint8_t> buffer;   // what the caller passes
    std::vector<uint8_t> response; // what the device answers
    EFI_STATUS status;
    // Byte 0 holds address and direction, byte 1 the bytes to send with the command byte included,
    // byte 2 the bytes to read. WriteWord gives 0x800003A0: 3 bytes out, the command plus 2.
    // ReadWord gives 0x810300A1: 3 bytes in, one more than the length. PEC adds 0x10000000, as the
    // WriteByte pair shows.
    uint32_t word0;
    std::vector<uint8_t> sent;     // the data area when the controller took it
    // Has to be as long as the input buffer, since the test pads it with 0xEE and would otherwise
    // expect guard bytes inside the caller's data. ReadBlock therefore lists a fourth byte, 0,
    // which the device's 3-byte answer leaves alone.
    std::vector<uint8_t> received; // the caller's buffer afterwards
    // For a block read this is the smaller of the device's count and the caller's length: a count
    // of 3 into 4 bytes gives 3, a count of 9 into 2 bytes gives 2.
    UINTN lengthAfter;
};

// A case prints as its name, so that its ctest name stays the same from build
// to build (by default its bytes are printed, a pointer among them).
void PrintTo(const OperationCase &c, std::ostream *os) { *os << c.name; }

class SmbusOperationTest : public SmbusHostTest,
                           public ::testing::WithParamInterface<OperationCase> {};

// Runs one case on controller 0 and then compares both sides: what the controller took from the
// ring, and what came back into the caller's buffer and length.
TEST_P(SmbusOperationTest, Execute)
{
    const OperationCase &c = GetParam();
    Enter();
    Controller().response = c.response;
    // The caller's buffer is followed by bytes that must stay as they are.
    std::vector<uint8_t> buffer = c.buffer;
    // The extra bytes also make data() non-null for cases with an empty buffer, so
    // ReadByteLengthZero tests a length of 0 and not a null buffer.
    buffer.resize(c.buffer.size() + 8, 0xEE);
    UINTN length = c.length;

    ASSERT_EQ(Execute(c.op, &length, buffer.data(), 0, 0x10, c.pec), c.status);
    EXPECT_TRUE(board().PoolGuardsIntact());
    // A refusal must come before any side effect: no doorbell, and length and buffer as they were
    // passed.
    if (c.status == EFI_UNSUPPORTED || c.status == EFI_INVALID_PARAMETER) {
        EXPECT_EQ(Controller().doorbells, 0u);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(buffer, [&] {
            std::vector<uint8_t> same = c.buffer;
            same.resize(c.buffer.size() + 8, 0xEE);
            return same;
        }());
        return;
    }
    ASSERT_EQ(Controller().transfers.size(), 1u);
    const peisim::SmbusTransfer &t = Controller().transfers[0];
    EXPECT_EQ(t.word0, c.word0) << std::hex << t.word0;
    // Compares just the listed bytes; what lies behind them in the data area is left unchecked.
    EXPECT_EQ(std::vector<uint8_t>(t.data.begin(), t.data.begin() + c.sent.size()), c.sent);
    std::vector<uint8_t> expected = c.received;
    expected.resize(c.buffer.size() + 8, 0xEE);
    EXPECT_EQ(buffer, expected);
    EXPECT_EQ(length, c.lengthAfter);
    // The top two bits of this register follow bit 0 of the command word: 1 when it is set, 2 when
    // it is clear. ProcessCall counts as a read here, because its low byte is 0xA1 although it
    // also sends data.
    const uint32_t direction = Controller().Reg32(0x300) >> 30;
    EXPECT_EQ(direction, (c.word0 & 1) != 0 ? 1u : 2u);
}

const std::vector<uint8_t> k15(15, 0x3C);
const std::vector<uint8_t> k16(16, 0x3C);
// The data area as the controller sees it for a 15-byte block write: the command byte 0x10
// followed by the payload, 16 bytes in all.
const std::vector<uint8_t> kWrite15 = [] {
    std::vector<uint8_t> v{0x10};
    v.insert(v.end(), 15, 0x3C);
    return v;
}();

// The length limits come from the 16-byte data area that command and payload share. SendByte has
// no command byte, so 16 bytes fit and 17 are refused. WriteBlock puts the command first, so 15 is
// its largest payload and 16 is refused. ReadBlock of 16 is refused as well, since the device's
// count byte would make it 17. In block answers the first response byte is that count and never
// reaches the caller's buffer.
INSTANTIATE_TEST_SUITE_P(
    Operations, SmbusOperationTest,
    ::testing::Values(
        OperationCase{
            "QuickRead", EfiSmbusQuickRead, 0, 0, {}, {}, EFI_SUCCESS, 0x810000A1, {}, {}, 0},
        OperationCase{
            "QuickWrite", EfiSmbusQuickWrite, 0, 0, {}, {}, EFI_SUCCESS, 0x800000A0, {}, {}, 0},
        OperationCase{"ReceiveByte",
                      EfiSmbusReceiveByte,
                      1,
                      0,
                      {0},
                      {0x42},
                      EFI_SUCCESS,
                      0x810100A1,
                      {},
                      {0x42},
                      1},
        OperationCase{"SendByte",
                      EfiSmbusSendByte,
                      1,
                      0,
                      {0x5A},
                      {},
                      EFI_SUCCESS,
                      0x800001A0,
                      {0x5A},
                      {0x5A},
                      1},
        OperationCase{"ReadByte",
                      EfiSmbusReadByte,
                      1,
                      0,
                      {0},
                      {0x5A, 0x77},
                      EFI_SUCCESS,
                      0x810200A1,
                      {0x10},
                      {0x5A},
                      1},
        OperationCase{"WriteByte",
                      EfiSmbusWriteByte,
                      1,
                      0,
                      {0xAA},
                      {},
                      EFI_SUCCESS,
                      0x800002A0,
                      {0x10, 0xAA},
                      {0xAA},
                      1},
        OperationCase{"WriteBytePec",
                      EfiSmbusWriteByte,
                      1,
                      1,
                      {0xAA},
                      {},
                      EFI_SUCCESS,
                      0x900002A0,
                      {0x10, 0xAA},
                      {0xAA},
                      1},
        OperationCase{"ReadWord",
                      EfiSmbusReadWord,
                      2,
                      0,
                      {0, 0},
                      {1, 2, 3},
                      EFI_SUCCESS,
                      0x810300A1,
                      {0x10},
                      {1, 2},
                      2},
        OperationCase{"WriteWord",
                      EfiSmbusWriteWord,
                      2,
                      0,
                      {1, 2},
                      {},
                      EFI_SUCCESS,
                      0x800003A0,
                      {0x10, 1, 2},
                      {1, 2},
                      2},
        OperationCase{"ReadBlock",
                      EfiSmbusReadBlock,
                      4,
                      0,
                      {0, 0, 0, 0},
                      {3, 0x11, 0x22, 0x33, 0x44},
                      EFI_SUCCESS,
                      0x850500A1,
                      {0x10},
                      {0x11, 0x22, 0x33, 0},
                      3},
        OperationCase{"ReadBlockLongerThanBuffer",
                      EfiSmbusReadBlock,
                      2,
                      0,
                      {0, 0},
                      {9, 0x11, 0x22, 0x33},
                      EFI_SUCCESS,
                      0x850300A1,
                      {0x10},
                      {0x11, 0x22},
                      2},
        OperationCase{"WriteBlock",
                      EfiSmbusWriteBlock,
                      3,
                      0,
                      {7, 8, 9},
                      {},
                      EFI_SUCCESS,
                      0x840004A0,
                      {0x10, 7, 8, 9},
                      {7, 8, 9},
                      3},
        OperationCase{"WriteBlockFillsDataArea",
                      EfiSmbusWriteBlock,
                      15,
                      0,
                      k15,
                      {},
                      EFI_SUCCESS,
                      0x840010A0,
                      kWrite15,
                      k15,
                      15},
        OperationCase{"ProcessCall",
                      EfiSmbusProcessCall,
                      2,
                      0,
                      {0x34, 0x12},
                      {2, 0xCD, 0xAB},
                      EFI_SUCCESS,
                      0x840303A1,
                      {0x10, 0x34, 0x12},
                      {0xCD, 0xAB},
                      2},
        OperationCase{"ReadByteLengthZero",
                      EfiSmbusReadByte,
                      0,
                      0,
                      {},
                      {0x5A},
                      EFI_SUCCESS,
                      0x810100A1,
                      {0x10},
                      {},
                      0},
        OperationCase{
            "SendSixteen", EfiSmbusSendByte, 16, 0, k16, {}, EFI_SUCCESS, 0x800010A0, k16, k16, 16},
        OperationCase{"SendSeventeen",
                      EfiSmbusSendByte,
                      17,
                      0,
                      std::vector<uint8_t>(17, 1),
                      {},
                      EFI_INVALID_PARAMETER,
                      0,
                      {},
                      {},
                      0},
        OperationCase{"WriteBlockSixteen",
                      EfiSmbusWriteBlock,
                      16,
                      0,
                      k16,
                      {},
                      EFI_INVALID_PARAMETER,
                      0,
                      {},
                      {},
                      0},
        OperationCase{"ReadBlockSixteen",
                      EfiSmbusReadBlock,
                      16,
                      0,
                      k16,
                      {},
                      EFI_INVALID_PARAMETER,
                      0,
                      {},
                      {},
                      0},
        OperationCase{"BlockProcessCall",
                      EfiSmbusBWBRProcessCall,
                      1,
                      0,
                      {1},
                      {},
                      EFI_UNSUPPORTED,
                      0,
                      {},
                      {},
                      0},
        OperationCase{"OperationTwelve",
                      static_cast<EFI_SMBUS_OPERATION>(12),
                      1,
                      0,
                      {1},
                      {},
                      EFI_UNSUPPORTED,
                      0,
                      {},
                      {},
                      0}),
    [](const ::testing::TestParamInfo<OperationCase> &info) { return info.param.name; });

TEST_F(SmbusHostTest, NullLengthOrBufferRefused)
{
    Enter();
    UINTN length = 1;
    uint8_t byte = 0;
    // Each pointer is tried as null on its own, with the other one valid, so neither check can
    // hide behind the other.
    EXPECT_EQ(Execute(EfiSmbusReadByte, nullptr, &byte), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Execute(EfiSmbusWriteByte, &length, nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Controller().doorbells, 0u);
    // The quick operations carry no data.
    EXPECT_EQ(Execute(EfiSmbusQuickWrite, nullptr, nullptr), EFI_SUCCESS);
}

TEST_F(SmbusHostTest, FirstExecuteSetsTheRingUpAndLaterOnesReuseIt)
{
    Enter();
    // Counted after the entry, so that the instances allocated there do not blur the one block the
    // first Execute adds.
    const size_t blocks = board().poolBlocks.size();
    ASSERT_EQ(WriteByte(), EFI_SUCCESS);
    ASSERT_EQ(board().poolBlocks.size(), blocks + 1);
    const peisim::PoolBlock pool = board().poolBlocks.back();
    // A 64-byte ring on a 64-byte boundary, out of a pool with weaker alignment: in the worst case
    // the start moves up by 63 bytes, and 63 + 64 = 127.
    EXPECT_EQ(pool.size, 127u);
    peisim::SmbusController &c = Controller();
    // The low six bits of the register are not part of the address, so they are masked off before
    // it is used as a pointer.
    const uintptr_t ring = c.Reg32(0x100) & 0xFFFFFFC0u;
    EXPECT_EQ(ring % 64, 0u);
    EXPECT_GE(ring, reinterpret_cast<uintptr_t>(pool.start));
    EXPECT_LE(ring + 64, reinterpret_cast<uintptr_t>(pool.start) + pool.size);
    EXPECT_EQ(c.Reg32(0x104), 0u);
    EXPECT_EQ(c.regs[0x110], 1);
    const auto *words = reinterpret_cast<const uint32_t *>(ring);
    // The ring block holds two 16-byte descriptors and then two 16-byte data areas. The third word
    // of each descriptor points at its own area: 0x20 for descriptor 0 and 0x30 for descriptor 1,
    // which ends at 0x40, the full 64 bytes.
    EXPECT_EQ(words[2], ring + 0x20);
    EXPECT_EQ(words[6], ring + 0x30);
    EXPECT_EQ(words[3] | words[7], 0u);
    // The status clear is one byte wide: the read index beside it stays.
    bool statusCleared = false;
    for (const peisim::Access &a : board().log) {
        if (a.kind == peisim::Access::MmioWrite && a.address == kMmio0 + 0x10C) {
            EXPECT_EQ(a.width, 1u);
            EXPECT_EQ(a.value, 0x30u);
            statusCleared = true;
        }
    }
    // Without this flag the loop would also pass when the status register was never written.
    EXPECT_TRUE(statusCleared);

    // Three more transfers take the two-entry ring past its end, so wrapping and the reuse of old
    // descriptors are covered as well.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(WriteByte(), EFI_SUCCESS) << "execute " << i + 2;
    }
    EXPECT_EQ(board().poolBlocks.size(), blocks + 1);
    ASSERT_EQ(c.transfers.size(), 4u);
    // The controller took descriptor 0, 1, 0, 1 with fresh status words.
    EXPECT_EQ(c.regs[0x10A], 0);
    // Four transfers over two descriptors come round to 0 again.
    EXPECT_EQ(c.regs[0x10E], 0);
    // The start bit is down again after a completed transfer. The time-out test below finds it
    // still set.
    EXPECT_EQ(c.regs[0x108] & 1, 0);
    EXPECT_EQ(Controller(1).transfers.size(), 0u);

    // The second controller gets a ring of its own.
    EXPECT_EQ(WriteByte(1), EFI_SUCCESS);
    ASSERT_EQ(Controller(1).transfers.size(), 1u);
    // Sharing one ring would let a transfer on one controller overwrite descriptors that the other
    // still uses.
    EXPECT_NE(Controller(1).Reg32(0x100) & 0xFFFFFFC0u, ring);
    EXPECT_EQ(c.transfers.size(), 4u);
    EXPECT_TRUE(board().PoolGuardsIntact());
}

TEST_F(SmbusHostTest, NoCompletionTimesOutAfterTheStatusReadLimit)
{
    Enter();
    // A first good transfer sets the ring up, so its address is known and the next transfer is
    // sure to use descriptor 1.
    ASSERT_EQ(WriteByte(), EFI_SUCCESS);
    peisim::SmbusController &c = Controller();
    const uintptr_t ring = c.Reg32(0x100) & 0xFFFFFFC0u;
    c.neverComplete = true;
    // The second word of descriptor 1, 16 + 4 bytes into the ring, is the status word that the
    // driver polls for completion.
    board().dmaWatch = reinterpret_cast<const volatile void *>(ring + 16 + 4);
    // The polling makes about 16.8 million reads; logging each of them would swell the board's log
    // without use, as the watch counter does the counting.
    board().logReads = false;
    EXPECT_EQ(WriteByte(), EFI_TIMEOUT);
    // One read to clear the status word, then the polls.
    EXPECT_EQ(board().dmaWatchReads, 1u + 0x1000000u);
    EXPECT_EQ(c.regs[0x108] & 1, 1);
    EXPECT_EQ(c.doorbells, 3u); // rung, then rung again at the time-out
}

// With the read index standing still, one pending descriptor already makes the ring of two full.
// The second call must therefore give up before it rings the doorbell.
TEST_F(SmbusHostTest, StuckReadIndexFillsTheRing)
{
    Enter();
    Controller().stuckReadIndex = true;
    EXPECT_EQ(WriteByte(), EFI_SUCCESS);
    EXPECT_EQ(WriteByte(), EFI_NOT_READY);
    EXPECT_EQ(Controller().doorbells, 1u);
}

// A failed read must not hand out data even though the device supplied some, so the response bytes
// 0x99 may not reach the caller.
TEST_F(SmbusHostTest, ErrorBitIsADeviceErrorAndLeavesTheBuffer)
{
    Enter();
    Controller().errorBit = true;
    Controller().response = {0x99, 0x99};
    UINTN length = 1;
    uint8_t byte = 0x11;
    EXPECT_EQ(Execute(EfiSmbusReadByte, &length, &byte), EFI_DEVICE_ERROR);
    EXPECT_EQ(byte, 0x11);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(WriteByte(), EFI_DEVICE_ERROR);
    // Unlike a time-out, an error completion still ends with the start bit cleared.
    EXPECT_EQ(Controller().regs[0x108] & 1, 0);
}

// Running out of patience with a busy controller is no error: the driver goes ahead and the
// transfer succeeds. The limit merely keeps the boot from hanging.
TEST_F(SmbusHostTest, BusyControllerIsWaitedForABoundedTime)
{
    Enter();
    Controller().stayBusy = true;
    board().logReads = false;
    board().mmioWatch = kMmio0 + 0x10C;
    EXPECT_EQ(WriteByte(), EFI_SUCCESS);
    // Before the transfer and after it, 100000h reads each.
    EXPECT_EQ(board().mmioWatchReads, 2u * 0x100000);
}

TEST_F(SmbusHostTest, RingSetupRefusals)
{
    Enter();
    EXPECT_EQ(SmbusHostRingSetup(kMmio0, 0), kSmbusRingAddressError);
    // 0x1020 leaves 32 when divided by 64, so it breaks the alignment that the masked ring
    // register needs.
    EXPECT_EQ(SmbusHostRingSetup(kMmio0, 0x1020), kSmbusRingAddressError);
    EXPECT_TRUE(PeiIsError(kSmbusRingAddressError));
    // The error flag is the top bit of a UINTN, so the same code 0x20000002 yields two values, one
    // for each pointer width.
    EXPECT_EQ(kSmbusRingAddressError, sizeof(UINTN) == 4 ? 0xA0000002u : 0x8000000020000002u);

    // A ring some earlier owner left in the controller is not taken over.
    for (const uint64_t left : {0x00001000ull, 0x100000000ull}) {
        // The first value has its address in the low register alone, the second in the high
        // register alone, where the low one holds nothing but the flag bits 0x5. A check that
        // ignored either half, or took the flags for an address, would fail here or misjudge a
        // free controller.
        Controller().SetReg32(0x100, static_cast<uint32_t>(left) | 0x5);
        Controller().SetReg32(0x104, static_cast<uint32_t>(left >> 32));
        EXPECT_EQ(WriteByte(), EFI_ALREADY_STARTED);
        EXPECT_EQ(Controller().doorbells, 0u);
    }
}

TEST_F(SmbusHostTest, RingPoolFailureIsReportedAndRetried)
{
    Enter();
    // A failed allocation must leave no half-built ring behind, otherwise the next Execute would
    // skip the setup and use it.
    board().poolAllocationsLeft = 0;
    EXPECT_EQ(WriteByte(), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Controller().doorbells, 0u);
    board().poolAllocationsLeft = -1;
    EXPECT_EQ(WriteByte(), EFI_SUCCESS);
}

TEST_F(SmbusHostTest, EndOfPeiReleasesTheRingOfEachController)
{
    Enter();
    ASSERT_EQ(WriteByte(0), EFI_SUCCESS);
    // Release may clear the address bits alone. These low bits lie below the 64-byte alignment and
    // have to survive, hence 0x15 further down.
    Controller(0).regs[0x100] |= 0x15; // preserved bits
    // Marks the end of the log so far, so that the loop below judges just the accesses made by the
    // callback.
    const size_t writes = board().log.size();
    auto *notify = const_cast<EFI_PEI_NOTIFY_DESCRIPTOR *>(board().notifies.at(0));
    EXPECT_EQ(notify->Notify(nullptr, notify, nullptr), EFI_SUCCESS);
    EXPECT_EQ(Controller(0).Reg32(0x100), 0x15u);
    EXPECT_EQ(Controller(0).Reg32(0x104), 0u);
    // Decoding and bus mastering go off together, so the controller can no longer read memory that
    // is about to change hands.
    EXPECT_EQ(board().PciRead(19, 0, 0x04, 2), 0x0000);
    // Controller 1 never had a ring: nothing written to it.
    EXPECT_EQ(board().PciRead(19, 1, 0x04, 2), 0x0006);
    for (size_t i = writes; i < board().log.size(); i++) {
        const peisim::Access &a = board().log[i];
        if (a.kind == peisim::Access::MmioWrite) {
            // Anything from 0xD8101000 up to 0xD8101FFF belongs to controller 1 and would show up
            // as a write to a controller that was never used.
            EXPECT_TRUE(a.address < kMmio0 + 0x1000 || a.address >= kMmio0 + 0x2000)
                << std::hex << a.address;
            EXPECT_NE(a.address, kSmbusPciBase + 0x1000 + 0x04);
        }
    }

    // BAR0 of 0: the controller is left alone.
    SetUp();
    Enter();
    ASSERT_EQ(WriteByte(0), EFI_SUCCESS);
    // With no base address there are no registers to reach, so the callback must skip both the
    // ring release and the command register, which keeps its 0x0006.
    board().PciWrite(19, 0, 0x10, 0, 4);
    notify = const_cast<EFI_PEI_NOTIFY_DESCRIPTOR *>(board().notifies.at(0));
    board().log.clear();
    notify->Notify(nullptr, notify, nullptr);
    EXPECT_TRUE(board().Writes(kMmio0 + 0x100).empty());
    EXPECT_EQ(board().PciRead(19, 0, 0x04, 2), 0x0006);
}

} // namespace
