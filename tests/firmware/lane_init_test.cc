/*
 * Runs the lane set-up code against a simulated board and checks what it did to the hardware. The
 * fixture builds a board on which a run succeeds; a test then changes the policy, the fuses or the
 * poll answers and calls the whole entry point, the lane sequence or a single step. The simulator
 * keeps the sideband requests, register writes, stalls and port accesses, and the assertions read
 * those records. The board is one shared object, so tests that loop over cases call SetUp() again
 * for a fresh one and make their changes after that call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "lane_init_pei/lane_init.h"
#include "pei_sim.h"

namespace {

using peisim::board;
using peisim::SidebandRequest;

// The memory-mapped configuration address of bus 0, device 14, function 0, register 3D0h:
// 0xE0000000 + (14 << 15) + 0x3D0. Tests preset the register with PciWrite(14, 0, 0x3D0, ...) and
// look up the code's writes under this address.
constexpr uint32_t kPowerGatingReg = 0xE00703D0;

class LaneInitTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        peisim::ResetBoard();
        peisim::Board &b = board();
        b.AddStallPpi();
        // The board is handed the array itself, which is why bytes that a test sets after SetUp()
        // still reach the code under test.
        b.AddPpi(kLanePolicyPpiGuid, policy_);
        // The member initialiser runs once per test, but SetUp() may run many times in one, so the
        // bytes of the previous case are cleared here.
        memset(policy_, 0, sizeof(policy_));
        policy_[kLanePolicyConfig] = 1;
        b.AddPciDevice(14);
        for (uint32_t port = 1; port <= 4; port++) {
            auto &config = b.AddPciDevice(port);
            // The vendor ID 0x8086, low byte first. Register 4Dh is the second byte of the dword
            // at 4Ch, so 0x04 there reads back as 0x400.
            config[0] = 0x86;
            config[1] = 0x80;
            config[0x4D] = 0x04; // link capabilities bit 10
        }
        // The low three bits start as 6, a value outside configurations 0 to 4, so a run has to
        // replace them and not just set bits on top.
        b.PciWrite(14, 0, 0x40C, 0x6, 4);
        b.msr[kMsrMicrocodeSignature] = 0x1200000000ull;
        // Both polls see their bit at the first read.
        b.sidebandPoll[uint64_t{kPortPower} << 32 | 0x11C] = {1u << 12, 1, 0};
        // A poll entry holds the bit, the number of the read at which it appears (0: never) and
        // the reads counted so far.
        b.mmioPoll[kPmcStatus] = {1, 1, 0};
        // Bit 4 starts set so that the full run can show it being cleared.
        b.SetSideband(kPortController, 0xA5C, 0x10);
    }

    // Splits the unaligned word over two dwords. For 0x00200000, the shift by 24 drops the bit and
    // C4h gets 0, while C8h gets 0x2000.
    void SetFuse(uint32_t fuse)
    {
        // The fuse word sits at register C7h: byte 3 of dword C4h, then C8h.
        board().SetSideband(kPortFuses, 0xC4, fuse << 24);
        board().SetSideband(kPortFuses, 0xC8, fuse >> 8);
    }

    std::vector<SidebandRequest> Requests(uint8_t port, bool writes) const
    {
        std::vector<SidebandRequest> found;
        for (const SidebandRequest &r : board().requests) {
            if (r.port == port && r.write == writes) {
                found.push_back(r);
            }
        }
        return found;
    }

    // A set drops repeats and order; tests that care about either use Requests().
    std::set<uint32_t> WrittenRegisters(uint8_t port) const
    {
        std::set<uint32_t> regs;
        for (const SidebandRequest &r : Requests(port, true)) {
            regs.insert(r.reg);
        }
        return regs;
    }

    // Controllers programmed on port A0h, from the extension register value
    // that each access saw.
    std::set<uint32_t> Controllers() const
    {
        std::set<uint32_t> controllers;
        for (const SidebandRequest &r : board().requests) {
            if (r.port == kPortController) {
                // The number sits above the low three bits, so an extension of 0x18 is controller
                // 3. An access with the extension left at 0 shows up as controller 0 and breaks
                // the comparison with the expected set.
                controllers.insert(r.extension >> 3);
            }
        }
        return controllers;
    }

    // Lists the ports whose link capabilities have bit 11 set and bit 10 clear. SetUp() leaves
    // them at 0x400, so only a port that the code has rewritten is counted.
    std::set<uint32_t> LinkCapabilityPorts() const
    {
        std::set<uint32_t> ports;
        for (uint32_t port = 1; port <= 4; port++) {
            const uint32_t caps = board().PciRead(port, 0, 0x4C, 4);
            if ((caps & 0xC00) == 0x800) {
                ports.insert(port);
            }
        }
        return ports;
    }

    alignas(8) uint8_t policy_[0x48] = {};
};

TEST(LaneInitLaneMask, Table)
{
    struct Case {
        uint32_t fuse;
        uint16_t current;
        uint8_t config;
        uint16_t expected;
    };
    // The fuse value has one bit for each group of four lanes. The first two rows differ only in
    // that value: with 0 the result is 0x000F, with bit 1 set it is 0. With all four bits set
    // nothing is left, even from a current mask of 0xFFFF.
    const Case cases[] = {
        {0x0, 0x00F0, 0, 0x000F}, {0x2, 0x00F0, 0, 0x0000}, {0x1, 0x0FF0, 1, 0x0F00},
        {0x1, 0x0F00, 4, 0x0000}, {0xE, 0x0F00, 4, 0x0F00}, {0xF, 0xFFFF, 0, 0x0000},
        {0x0, 0xF0F0, 3, 0xFF0F}, {0x0, 0x000F, 2, 0x00FF}, {0x4, 0xFFFF, 2, 0x00FF},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(LaneInitLaneMask(c.fuse, c.current, c.config), c.expected)
            << "fuse " << c.fuse << " current " << std::hex << c.current << " config "
            << int{c.config};
    }
}

TEST_F(LaneInitTest, PowerGatingField)
{
    struct Case {
        uint32_t fuse;
        uint32_t before;
        uint32_t after;
    };
    // Configuration 0; a mask of 0 clears the field and the enable bits.
    for (const Case &c : {Case{1u << 21, 0x00F00003, 0x00000000}, Case{0, 0x00F00003, 0x000F0003},
                          Case{0, 0x00F0ABC4, 0x000FABC7}}) {
        SetUp();
        policy_[kLanePolicyConfig] = 0;
        policy_[kLanePolicyPowerGating] = 1;
        SetFuse(c.fuse);
        board().PciWrite(14, 0, 0x3D0, c.before, 4);
        ASSERT_EQ(LaneInitSequence(board().Services()), EFI_SUCCESS);
        // The upper half of the register is the current lane mask and fuse bits 20 to 23 are the
        // fuse value, as in the first two rows of the mask table: 0x00F0 becomes 0x000F, or 0 with
        // bit 21 set. A non-zero mask also sets the two low bits, so 0xABC4 ends as 0xABC7. The
        // list has one element because the register is written once and the preset above is not
        // recorded.
        EXPECT_EQ(board().Writes(kPowerGatingReg), std::vector<uint32_t>{c.after})
            << std::hex << c.before;
    }
    // After SetUp() the power gating byte of the policy is 0, and the register must not be written
    // at all.
    SetUp();
    ASSERT_EQ(LaneInitSequence(board().Services()), EFI_SUCCESS);
    EXPECT_TRUE(board().Writes(kPowerGatingReg).empty());
}

TEST_F(LaneInitTest, SidebandRequestsAndTheExtendedAddress)
{
    peisim::Board &b = board();
    b.mcrx = 0x2E00; // left by earlier firmware
    b.SetSideband(kPortFuses, 0xC4, 0xAABBCCDD);
    b.SetSideband(kPortFuses, 0xC8, 0x44332211);
    UINT32 fuse = 0;
    ASSERT_EQ(SidebandRead32(0xC7, 0x10, kPortFuses, &fuse), EFI_SUCCESS);
    // C7h is not aligned, so the value is put together from bytes: AA is the top byte of C4h, and
    // 11, 22 and 33 are the low bytes of C8h.
    EXPECT_EQ(fuse, 0x332211AAu);
    std::vector<uint32_t> mcr;
    for (const SidebandRequest &r : b.requests) {
        mcr.push_back(r.mcr);
        EXPECT_EQ(r.mcrx, 0u);
    }
    // One request per byte: one to C4h, then three to C8h. Each word holds the opcode, the port,
    // the low register byte and the byte enables, so 0x1004C4F0 is opcode 10h, port 04h, register
    // C4h. The stale 0x2E00 must be cleared before the first of them, or it would reach another
    // register.
    EXPECT_EQ(mcr, (std::vector<uint32_t>{0x1004C4F0, 0x1004C8F0, 0x1004C8F0, 0x1004C8F0}));

    b.requests.clear();
    b.SetSideband(kPortPower, 0x11C, 0x1234);
    b.SetSideband(kPortPower, 0x1C, 0x5678);
    UINT32 value = 0;
    SidebandRead32(0x11C, 0x06, kPortPower, &value);
    EXPECT_EQ(value, 0x1234u);
    // A low register after a high one reaches the low register.
    SidebandRead32(0x1C, 0x06, kPortPower, &value);
    EXPECT_EQ(value, 0x5678u);
    SidebandWrite32(0x1C, 0x07, kPortPower, 0x9);
    ASSERT_EQ(b.requests.size(), 3u);
    // Register 11Ch does not fit in the eight register bits of the request: 0x100 goes into the
    // extension and 1Ch into the request itself. If the extension were not reset afterwards, the
    // access to 1Ch would land on 11Ch again.
    EXPECT_EQ(b.requests[0].mcrx, 0x100u);
    EXPECT_EQ(b.requests[0].mcr, 0x06401CF0u);
    EXPECT_EQ(b.requests[1].reg, 0x1Cu);
    EXPECT_EQ(b.requests[2].mcr, 0x07401CF0u);
    EXPECT_EQ(b.Sideband(kPortPower, 0x1C), 0x9u);
    EXPECT_EQ(b.Sideband(kPortPower, 0x11C), 0x1234u);
}

TEST_F(LaneInitTest, FullRunOfConfigurationOne)
{
    peisim::Board &b = board();
    ASSERT_EQ(LaneInitPeimEntry(nullptr, b.Services()), EFI_SUCCESS);
    // The last stall belongs to the power status poll, which succeeds at its first read; the six
    // before it come from the earlier steps.
    EXPECT_EQ(b.stalls, (std::vector<UINTN>{20000, 21100, 10000, 10000, 10000, 10000, 10000}));

    // The table's first rows on every lane base of port A1h.
    for (uint32_t base = 0x1000; base <= 0x2E00; base += 0x200) {
        EXPECT_EQ(b.Sideband(kPortPhyLanes, base + 0x20), 0xC088u) << std::hex << base;
    }
    // Power-up on port 40h: bit 0, then (beside the ready bit 12) bits 10 and 11.
    EXPECT_EQ(b.Sideband(kPortPower, 0x11C), 0x1C01u);
    EXPECT_EQ(Controllers(), (std::set<uint32_t>{1, 3, 4}));
    EXPECT_EQ(b.Sideband(kPortController, 0xA30), 1u << 14);
    EXPECT_EQ(b.Sideband(kPortController, 0xA5C), 0u);
    for (const SidebandRequest &r : b.requests) {
        if (r.port == kPortController) {
            // Controller accesses are routed by the extension, so it must be set for each of them;
            // reads use opcode 04h and writes 05h.
            EXPECT_NE(r.extension, 0u);
            EXPECT_EQ(r.mcr >> 24, r.write ? 0x05u : 0x04u);
        }
    }
    // The low three bits now hold configuration 1 in place of the preset 6, and bit 16 is set.
    EXPECT_EQ(b.PciRead(14, 0, 0x40C, 4), 0x00010001u);
    EXPECT_EQ(b.mmio[kPmcControl] & 0x8, 0x8u);
    EXPECT_EQ(b.Writes(kPmcStatus), std::vector<uint32_t>{0x80000000});
    EXPECT_EQ(LinkCapabilityPorts(), (std::set<uint32_t>{1, 3, 4}));
    // Port 2 is not used by configuration 1, so its link capabilities stay as they were.
    EXPECT_EQ(b.PciRead(2, 0, 0x4C, 4), 0x400u);
    // No marker programming without policy byte 40h.
    EXPECT_EQ(WrittenRegisters(kPortPhy46).count(0x104), 0u);
}

TEST_F(LaneInitTest, ConfigurationsPickControllersAndRootPorts)
{
    struct Case {
        uint8_t config;
        std::set<uint32_t> used;
    };
    // The configuration decides which controllers are programmed, and the same set of root ports
    // gets new link capabilities; the two lists must agree.
    const Case cases[] = {{0, {1, 2, 3, 4}}, {1, {1, 3, 4}}, {2, {1, 2, 3}}, {3, {1, 3}}, {4, {1}}};
    for (const Case &c : cases) {
        SetUp();
        policy_[kLanePolicyConfig] = c.config;
        ASSERT_EQ(LaneInitSequence(board().Services()), EFI_SUCCESS);
        EXPECT_EQ(Controllers(), c.used) << "configuration " << int{c.config};
        EXPECT_EQ(LinkCapabilityPorts(), c.used) << "configuration " << int{c.config};
        EXPECT_EQ(board().PciRead(14, 0, 0x40C, 4) & 7, c.config);
    }
}

TEST_F(LaneInitTest, EveryBuiltInTableStartsWithTheLaneRowsAndReachesTheMarkerOnce)
{
    // The value 0xFF lies outside the sets 0 to 2 and must still lead to a table that meets the
    // same conditions.
    for (uint8_t set : {0, 1, 2, 0xFF}) {
        for (uint8_t config = 0; config < kLaneConfigCount; config++) {
            SetUp();
            policy_[kLanePolicyTableSet] = set;
            policy_[kLanePolicyConfig] = config;
            policy_[kLanePolicyMarker] = 1;
            policy_[kLanePolicyMarkerValue] = 7;
            LaneInitApplyRegisterTable(policy_, 0);
            size_t markerWrites = 0;
            for (const SidebandRequest &r : Requests(kPortPhy46, true)) {
                markerWrites += r.reg == 0x104 ? 1 : 0;
            }
            // One pass over the marker writes register 104h twice, so a count of 4 would mean that
            // the marker was reached a second time.
            EXPECT_EQ(markerWrites, 2u) << "set " << int{set} << " configuration " << int{config};
            EXPECT_EQ(board().Sideband(kPortPhy46, 0x104), 0x07000007u);
            EXPECT_EQ(board().Sideband(kPortPhyLanes, 0x2E20), 0xC088u);
        }
    }
}

TEST_F(LaneInitTest, AllLaneGroupsFusedOff)
{
    peisim::Board &b = board();
    // Fuse bits 20 to 23 each switch off one group of four lanes. With all four set the lane part
    // is left out without an error, and the entry point goes straight on to the root ports.
    SetFuse(0x00F00000);
    ASSERT_EQ(LaneInitPeimEntry(nullptr, b.Services()), EFI_SUCCESS);
    EXPECT_TRUE(Requests(kPortPhyLanes, true).empty());
    EXPECT_TRUE(b.stalls.empty());
    for (const SidebandRequest &r : b.requests) {
        EXPECT_NE(r.port, kPortController);
        EXPECT_NE(r.port, kPortPower);
    }
    EXPECT_TRUE(b.Writes(kPmcStatus).empty());
    // The root ports are still set up.
    const uint32_t caps[] = {0x00080500, 0x00100500, 0x00180500, 0x00200500};
    // The slot number is the port number shifted left by 19, so port 3 gives 0x180000 plus the
    // fixed 0x500. Link capabilities stay at 0x400 here, because rewriting them belongs to the
    // lane part that was left out.
    for (uint32_t port = 1; port <= 4; port++) {
        EXPECT_EQ(b.PciRead(port, 0, 0x54, 4), caps[port - 1]);
        EXPECT_EQ(b.PciRead(port, 0, 0xF8, 1), port - 1);
        EXPECT_EQ(b.PciRead(port, 0, 0x42, 2) & 0x100, 0x100u);
        EXPECT_EQ(b.PciRead(port, 0, 0x8F8, 4) & 0x100, 0x100u);
        EXPECT_EQ(b.PciRead(port, 0, 0x4C, 4), 0x400u);
    }
    EXPECT_EQ(b.PciRead(1, 0, 0xB78, 4), 0xFFFFu);
    EXPECT_EQ(b.PciRead(2, 0, 0xB78, 4), 0u);
}

TEST_F(LaneInitTest, PowerStatusPollEndsInTheDeadLoop)
{
    peisim::Board &b = board();
    // The bit never appears, so the code gives up after 51 reads, with one stall for each. The
    // simulator throws in place of the endless loop, which lets the test carry on. The root ports
    // are not reached.
    b.mmioPoll[kPmcStatus] = {1, 0, 0};
    EXPECT_THROW(LaneInitPeimEntry(nullptr, b.Services()), peisim::DeadLoopReached);
    EXPECT_EQ(b.mmioPoll[kPmcStatus].reads, 51u);
    ASSERT_EQ(b.stalls.size(), 6u + 51u);
    for (size_t i = 6; i < b.stalls.size(); i++) {
        EXPECT_EQ(b.stalls[i], 10000u);
    }
    EXPECT_TRUE(LinkCapabilityPorts().empty());

    // The bit on the 51st read still lets the boot go on.
    SetUp();
    // The limit is inclusive: the same 51 reads and stalls as above, but the last read succeeds.
    board().mmioPoll[kPmcStatus] = {1, 51, 0};
    EXPECT_EQ(LaneInitPeimEntry(nullptr, board().Services()), EFI_SUCCESS);
    EXPECT_EQ(board().stalls.size(), 6u + 51u);

    // Without a microcode signature there is no poll.
    SetUp();
    board().mmioPoll[kPmcStatus] = {1, 0, 0};
    board().msr[kMsrMicrocodeSignature] = 0;
    EXPECT_EQ(LaneInitPeimEntry(nullptr, board().Services()), EFI_SUCCESS);
    EXPECT_EQ(board().mmioPoll[kPmcStatus].reads, 0u);
    EXPECT_EQ(board().stalls.size(), 6u);
    EXPECT_EQ(LinkCapabilityPorts(), (std::set<uint32_t>{1, 3, 4}));
}

TEST_F(LaneInitTest, PowerBitWaitHasNoLimit)
{
    board().sidebandPoll[uint64_t{kPortPower} << 32 | 0x11C] = {1u << 12, 200, 0};
    ASSERT_EQ(LaneInitSequence(board().Services()), EFI_SUCCESS);
    // The first read of the register is the one that sets bit 0.
    EXPECT_EQ(board().stalls.size(), 2u + 199u + 4u);
}

TEST_F(LaneInitTest, RootPortLoopThroughConfigurationPorts)
{
    peisim::Board &b = board();
    // Devices are keyed by device number << 3, so ports 2 and 4 are now absent.
    b.pci.erase(2 << 3);
    b.pci.erase(4 << 3);
    b.cf8 = 0x8000F8AC; // what the code before left in CF8h
    // All ones in the slot register show that the slot number is replaced: with bits merely added,
    // the field could not come out as 1 or 2.
    b.PciWrite(1, 0, 0x54, 0xFFFFFFFF, 4);
    ASSERT_EQ(LaneInitPeimEntry(nullptr, b.Services()), EFI_SUCCESS);

    std::vector<uint32_t> vendorReads;
    std::vector<uint32_t> subsystemWrites;
    std::vector<uint32_t> slotWrites;
    for (size_t i = 0; i < b.log.size(); i++) {
        const peisim::Access &a = b.log[i];
        // CFCh to CFFh is the data window; the other port accesses only select a register and are
        // skipped below.
        const bool data = a.address >= 0xCFC && a.address < 0xD00;
        if (a.kind == peisim::Access::IoRead || a.kind == peisim::Access::IoWrite) {
            if (!data) {
                continue;
            }
            EXPECT_FALSE(a.interrupts);
            // Next: CF8h is put back, then interrupts are on again.
            ASSERT_LT(i + 1, b.log.size());
            EXPECT_EQ(b.log[i + 1].kind, peisim::Access::IoWrite);
            EXPECT_EQ(b.log[i + 1].address, 0xCF8u);
            EXPECT_EQ(b.log[i + 1].value, 0x8000F8ACu);
            // A 16-bit read at register 0 is the probe for a vendor ID. The select value has bit
            // 31 set and the device number from bit 11, so port 1 is 0x80000800.
            if (a.kind == peisim::Access::IoRead && a.width == 2 && (a.cf8 & 0xFC) == 0) {
                vendorReads.push_back(a.cf8);
            }
            if (a.kind == peisim::Access::IoWrite && a.width == 2) {
                // Register 8Eh is reached by selecting the aligned dword 8Ch and writing at CFCh +
                // 2.
                EXPECT_EQ(a.address, 0xCFEu);
                EXPECT_EQ(a.value, 0x8086u);
                subsystemWrites.push_back(a.cf8);
            }
            if (a.kind == peisim::Access::IoWrite && a.width == 4) {
                slotWrites.push_back(a.value >> 19);
            }
        }
    }
    EXPECT_EQ(vendorReads, (std::vector<uint32_t>{0x80000800, 0x80001000, 0x80001800, 0x80002000}));
    EXPECT_EQ(subsystemWrites, (std::vector<uint32_t>{0x8000088C, 0x8000188C}));
    // Slots are counted over the ports found: ports 1 and 3 get 1 and 2, not their own numbers.
    EXPECT_EQ(slotWrites, (std::vector<uint32_t>{1, 2}));
    EXPECT_TRUE(b.interrupts);
    EXPECT_EQ(b.cf8, 0x8000F8ACu);
    EXPECT_EQ(b.PciRead(1, 0, 0x8E, 2), 0x8086u);
    EXPECT_EQ(b.PciRead(3, 0, 0x8E, 2), 0x8086u);
    // The memory-mapped set-up then writes the fixed slot numbers.
    EXPECT_EQ(b.PciRead(3, 0, 0x54, 4), 0x00180500u);
}

TEST_F(LaneInitTest, InterruptsStayOffWhenTheyWereOff)
{
    // The access has to restore the earlier interrupt state. Switching interrupts on at the end
    // would be wrong for a caller that had them off.
    board().interrupts = false;
    LaneInitPciIoWrite32(PciOffset(0, 1, 0, 0x54), 0x1);
    EXPECT_FALSE(board().interrupts);
    EXPECT_EQ(board().PciRead(1, 0, 0x54, 4), 0x1u);
}

TEST_F(LaneInitTest, MissingPpiOrConfigurationAboveFourProgramsNoLane)
{
    struct Case {
        const char *name;
        bool stall;
        bool policy;
        uint8_t config;
        EFI_STATUS expected;
    };
    const Case cases[] = {{"no stall", false, true, 1, EFI_NOT_FOUND},
                          {"no policy", true, false, 1, EFI_NOT_FOUND},
                          {"configuration 5", true, true, 5, EFI_INVALID_PARAMETER},
                          {"configuration FFh", true, true, 0xFF, EFI_INVALID_PARAMETER}};
    for (const Case &c : cases) {
        SetUp();
        peisim::Board &b = board();
        // SetUp() has installed both interfaces, so they are removed and only those named by the
        // case are put back.
        b.ppis.clear();
        if (c.stall) {
            b.AddStallPpi();
        }
        if (c.policy) {
            b.AddPpi(kLanePolicyPpiGuid, policy_);
        }
        policy_[kLanePolicyConfig] = c.config;
        EXPECT_EQ(LaneInitSequence(b.Services()), c.expected) << c.name;
        EXPECT_TRUE(b.requests.empty()) << c.name;
        // This has to be checked before the entry point runs, since that goes on to the root ports
        // and fills the log. The sequence must validate its inputs before it touches a register.
        EXPECT_TRUE(b.log.empty()) << c.name;
        // The entry point does not pass the error on: it reports success and still sets up the
        // root ports.
        EXPECT_EQ(LaneInitPeimEntry(nullptr, b.Services()), EFI_SUCCESS) << c.name;
        EXPECT_EQ(b.PciRead(2, 0, 0x54, 4), 0x00100500u) << c.name;
    }
}

TEST_F(LaneInitTest, LaneBitsOfEveryBaseBeforeTheTable)
{
    policy_[kLanePolicyLaneBits] = 1;
    SetFuse(1u << 20);
    // The first lane group is fused off, yet its four bases are expected to get the lane bits as
    // well; only table rows skip fused groups.
    LaneInitApplyRegisterTable(policy_, 1u << 20);
    for (uint32_t base = 0x1000; base <= 0x2E00; base += 0x200) {
        EXPECT_EQ(board().Sideband(kPortPhyLanes, base + 0x2C), 0xC000u) << std::hex << base;
    }
}

// The engine on small tables of its own.
constexpr LANE_REG_ROW kLaneRows[] = {
    {0, 0x20, 0xF0, 0x80},
    {1, 0x44, 0xFFFFFFFF, 0x1}, // a descriptor without bases
    {14, 0x10, 0xFF, 0x05},
};

TEST_F(LaneInitTest, EngineSkipsFusedLaneGroups)
{
    struct Case {
        uint32_t fuse;
        uint32_t skippedFrom; // first skipped base, 0: none
    };
    for (const Case &c : {Case{0, 0}, Case{1u << 20, 0x1000}, Case{1u << 21, 0x1800},
                          Case{1u << 22, 0x2000}, Case{1u << 23, 0x2800}}) {
        SetUp();
        // A row clears the bits of its mask and then sets its value. With mask 0xFF and value
        // 0x05, 0x1FF becomes 0x105, as bit 8 lies outside the mask.
        board().SetSideband(0xA4, 0x10, 0x1FF);
        LaneInitApplyRows(kLaneRows, 3, policy_, c.fuse);
        std::set<uint32_t> expected;
        for (uint32_t base = 0x1000; base <= 0x2E00; base += 0x200) {
            // A group is four bases of 0x200, hence 0x800 bytes. Fuse bit 21, for instance, drops
            // 0x1800 to 0x1E00.
            if (c.skippedFrom == 0 || base < c.skippedFrom || base >= c.skippedFrom + 0x800) {
                expected.insert(base + 0x20);
            }
        }
        EXPECT_EQ(WrittenRegisters(kPortPhyLanes), expected) << std::hex << c.fuse;
        EXPECT_EQ(board().Sideband(0xA4, 0x10), 0x105u);
        // Port A4h through its own opcodes.
        const auto a4 = Requests(0xA4, true);
        ASSERT_EQ(a4.size(), 1u);
        EXPECT_EQ(a4[0].mcr >> 24, 0x07u);
        EXPECT_EQ(Requests(0xA4, false).at(0).mcr >> 24, 0x06u);
        // The second row names a descriptor without bases; it must be passed over and must not
        // stop the rows after it.
        EXPECT_TRUE(Requests(0x43, true).empty());
    }
}

TEST_F(LaneInitTest, EngineMarkerRow)
{
    constexpr LANE_REG_ROW rows[] = {{11, 0x80AC, 0x01000000, 0x00000100}};
    struct Case {
        uint8_t marker;
        uint8_t value;
        uint32_t after; // registers 104h and 304h, 0: not written
    };
    // 3Ah counts only with 40h = 1.
    for (const Case &c : {Case{0, 7, 0}, Case{0, 3, 0}, Case{1, 0, 0x07000107},
                          Case{1, 3, 0x03000103}, Case{1, 7, 0x07000107}, Case{2, 7, 0}}) {
        SetUp();
        policy_[kLanePolicyMarker] = c.marker;
        policy_[kLanePolicyMarkerValue] = c.value;
        board().SetSideband(kPortPhy46, 0x80AC, 0xFFFFFFFF);
        LaneInitApplyRows(rows, 1, policy_, 0);
        for (uint32_t reg : {0x104u, 0x304u}) {
            if (c.after == 0) {
                EXPECT_EQ(WrittenRegisters(kPortPhy46).count(reg), 0u);
            } else {
                EXPECT_EQ(board().Sideband(kPortPhy46, reg), c.after)
                    << int{c.marker} << " " << int{c.value};
            }
        }
        // The row itself applies like any other.
        EXPECT_EQ(board().Sideband(kPortPhy46, 0x80AC), 0xFEFFFFFFu | 0x100);
    }
}

} // namespace
