// The four command interfaces: the bytes each code puts on the wire, and
// how replies map back, against the fake disk.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <scsi/sg.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "core/vlibc_err.h"
#include "smart_fixture.h"
#include "smartctl/vemo_smart.h"

using smarttest::DiskCall;
using smarttest::DiskReply;
using smarttest::FakeDisk;
using smarttest::Hex;

namespace {

// Every test gets its own FakeDisk, which records each request as a DiskCall and replies with what
// `answer` returns, so a test can check both what was sent and what came back.
class CommandInterface : public ::testing::Test {
  protected:
    void SetUp() override
    {
        disk.Install();
        // A real descriptor is needed: the fake reports the path behind it, and the ATA test
        // expects "/dev/null" there.
        fd = open("/dev/null", O_RDONLY);
        ASSERT_GE(fd, 0);
        // 0x5A marks a byte nobody wrote. A test that still finds it in data[0] after a call knows
        // that the interface left the buffer alone.
        memset(data, 0x5A, sizeof(data));
    }
    void TearDown() override { close(fd); }

    FakeDisk disk;
    int fd = -1;
    unsigned char data[512];
};

TEST_F(CommandInterface, AtaRegistersOfEachCode)
{
    struct Case {
        int code;
        // The four bytes are the command, sector number, feature and sector count, in the order
        // the kernel's drive command ioctl takes them. "B0 06 D5 01" is thus command B0 with
        // feature D5, sector 06 and a count of one sector.
        const char *regs;
    };
    const Case cases[] = {
        {0, "B0 01 D8 00"}, {1, "B0 00 D0 01"}, {2, "B0 01 D1 01"},
        {3, "B0 06 D5 01"}, {4, "E5 00 00 00"}, {6, "E0 00 00 00"},
        {7, "EC 00 00 01"}, {8, "A1 00 00 01"}, {26, "B0 00 D5 01"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        // The log is emptied for each code, because the count of calls below is per code.
        disk.calls.clear();
        EXPECT_EQ(ata_command_interface(fd, c.code, data), 0);
        ASSERT_FALSE(disk.calls.empty());
        // The last call is the command itself; for codes 7 and 8 the identify query comes before
        // it.
        const DiskCall &sent = disk.calls.back();
        EXPECT_EQ(sent.request, 0x031FUL);
        EXPECT_EQ(sent.device, "/dev/null");
        EXPECT_EQ(Hex(sent.sent), c.regs);
        // Only the two IDENTIFY codes ask for the kernel's identify data first.
        const bool identify = c.code == 7 || c.code == 8;
        ASSERT_EQ(disk.calls.size(), identify ? 2u : 1u);
        if (identify) {
            EXPECT_EQ(disk.calls[0].request, 0x030DUL);
        }
    }
    // Codes without an ATA command must be refused before anything reaches the driver, so the -1
    // comes with an empty call log.
    for (int code : {5, 10, 18, 25, 27, -1}) {
        SCOPED_TRACE(code);
        disk.calls.clear();
        EXPECT_EQ(ata_command_interface(fd, code, data), -1);
        EXPECT_TRUE(disk.calls.empty());
    }
}

TEST_F(CommandInterface, AtaRepliesMappedBack)
{
    // An ATAPI device: IDENTIFY and IDENTIFY PACKET change places.
    disk.answer = [](const DiskCall &c) {
        DiskReply r;
        if (c.request == 0x030D) {
            // The explicit length of 2 keeps the leading NUL, at which a plain literal would end.
            // The bytes form the little-endian word 0x8000, whose set top bit marks an ATAPI
            // device in the first identify word. Other requests get the default reply.
            r.data = std::string("\x00\x80", 2);
        }
        return r;
    };
    EXPECT_EQ(ata_command_interface(fd, 7, data), 0);
    EXPECT_EQ(Hex(disk.calls.back().sent), "A1 00 00 01");
    EXPECT_EQ(ata_command_interface(fd, 8, data), 0);
    EXPECT_EQ(Hex(disk.calls.back().sent), "EC 00 00 01");

    // Data-in codes copy the 512 bytes; CHECK POWER MODE takes the count.
    const std::string block = smarttest::ValuesBlock({{194, {40}}});
    // One reply carries both a sector and a count, so the two calls show which part each code
    // takes: code 1 the 512 bytes, code 4 the count 0xFF into data[0].
    disk.answer = [&](const DiskCall &) { return DiskReply{.data = block, .count = 0xFF}; };
    EXPECT_EQ(ata_command_interface(fd, 1, data), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(data), 512), block);
    EXPECT_EQ(ata_command_interface(fd, 4, data), 0);
    EXPECT_EQ(data[0], 0xFF);

    // The probe: a NULL argument; EINVAL from a driver that rejects it is 0.
    struct Case {
        int err;
        int result;
    };
    // A driver that answers EINVAL has still recognised the request, so the probe counts as
    // passed, while EIO means a real failure and gives -1.
    for (const Case &c : {Case{0, 0}, Case{EINVAL, 0}, Case{EIO, -1}}) {
        SCOPED_TRACE(c.err);
        disk.calls.clear();
        disk.answer = [&](const DiskCall &) { return DiskReply{.err = c.err}; };
        EXPECT_EQ(ata_command_interface(fd, 9, data), c.result);
        ASSERT_EQ(disk.calls.size(), 1u);
        EXPECT_TRUE(disk.calls[0].nullArg);
    }
    // The error record is cleared first, so that the 0x6C00 read below can come from nothing but
    // this failed call. The buffer is refilled because the calls above wrote to it.
    VLIBCErrSet(0, "", 0);
    memset(data, 0x5A, sizeof(data));
    disk.answer = [](const DiskCall &) { return DiskReply{.err = EIO}; };
    EXPECT_EQ(ata_command_interface(fd, 1, data), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x6C00);
    EXPECT_EQ(data[0], 0x5A) << "a failed read leaves the buffer alone";
}

TEST_F(CommandInterface, SatPassThroughOfEachCode)
{
    struct Case {
        int code;
        // The same registers as in the ATA table, spread over a 16-byte pass-through CDB: feature
        // in byte 4, count in 6, sector in 8, command in 14. For code 3 "B0 06 D5 01" becomes D5,
        // 01, 06 and B0 at those places. Code 4 has 2C instead of 0C in byte 2: the extra bit asks
        // for the registers to come back in the sense data, where the power mode is read.
        const char *cdb;
        bool dataIn;
    };
    const Case cases[] = {
        {0, "85 06 0C 00 D8 00 00 00 01 00 4F 00 C2 00 B0 00", false},
        {1, "85 08 0E 00 D0 00 01 00 00 00 4F 00 C2 00 B0 00", true},
        {2, "85 08 0E 00 D1 00 01 00 01 00 4F 00 C2 00 B0 00", true},
        {3, "85 08 0E 00 D5 00 01 00 06 00 4F 00 C2 00 B0 00", true},
        {4, "85 06 2C 00 00 00 00 00 00 00 00 00 00 00 E5 00", false},
        {6, "85 06 0C 00 00 00 00 00 00 00 00 00 00 00 E0 00", false},
        {7, "85 08 0E 00 00 00 01 00 00 00 00 00 00 00 EC 00", true},
        {8, "85 08 0E 00 00 00 01 00 00 00 00 00 00 00 A1 00", true},
        {26, "85 08 0E 00 D5 00 01 00 00 00 4F 00 C2 00 B0 00", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        disk.calls.clear();
        EXPECT_EQ(sat_command_interface(fd, c.code, data), 0);
        // One call for every code, 7 and 8 included: unlike the ATA interface, this one asks for
        // no identify data first.
        ASSERT_EQ(disk.calls.size(), 1u);
        const DiskCall &sent = disk.calls[0];
        EXPECT_EQ(sent.request, 0x2285UL);
        EXPECT_EQ(sent.interfaceId, 'S');
        EXPECT_EQ(sent.direction, c.dataIn ? SG_DXFER_FROM_DEV : SG_DXFER_NONE);
        EXPECT_EQ(sent.dxferLen, c.dataIn ? 512u : 0u);
        EXPECT_EQ(sent.cmdLen, 16u);
        EXPECT_EQ(sent.mxSbLen, 32u);
        EXPECT_EQ(sent.timeout, 20000u);
        EXPECT_EQ(Hex(sent.sent), c.cdb);
    }
    disk.calls.clear();
    // The probe succeeds here without touching the disk; the empty log checked at the end covers
    // it as well as the refused codes.
    EXPECT_EQ(sat_command_interface(fd, 9, data), 0);
    for (int code : {5, 10, 25, 27}) {
        EXPECT_EQ(sat_command_interface(fd, code, data), -1) << code;
    }
    EXPECT_TRUE(disk.calls.empty());
}

namespace {

// One reply of the fake disk and what the interface makes of it.
struct ReplyCase {
    const char *what;
    int code;
    // Fields a row leaves out keep the defaults of DiskReply, which stand for a command that
    // succeeded without data or sense.
    DiskReply reply;
    int result;
    int data0; // data[0] afterwards
};

} // namespace

TEST_F(CommandInterface, SatRepliesMappedBack)
{
    // 0x72 is the descriptor sense format: an 8-byte header and a 14-byte ATA return descriptor
    // make 22 bytes. The sector count, which holds the power mode, is byte 13 of the whole.
    std::string sense(22, '\0');
    sense[0] = 0x72;
    sense[13] = static_cast<char>(0xFF);
    // The same sense with status 2 is a success for code 4, which asked for it, and a failure for
    // code 1. A host error overrides even usable sense. In the row with a host error and 512 bytes
    // of 0x11, data[0] stays 0x5A: data of a failed command is not passed on.
    const ReplyCase cases[] = {
        {"power mode from sense byte 13", 4, {.sense = sense, .status = 2}, 0, 0xFF},
        {"power mode without sense", 4, {}, 0, 0x5A},
        {"power mode, host error", 4, {.sense = sense, .hostStatus = 7}, -1, 0x5A},
        {"values read", 1, {.data = std::string(512, '\x11')}, 0, 0x11},
        {"bridge rejects the pass-through", 1, {.sense = sense, .status = 2}, -1, 0x5A},
        {"host error", 7, {.data = std::string(512, '\x11'), .hostStatus = 1}, -1, 0x5A},
        {"ioctl fails", 1, {.err = EIO}, -1, 0x5A},
    };
    for (const ReplyCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Refilled for each row, since an earlier row may have written data[0] and the failing
        // rows expect 0x5A.
        memset(data, 0x5A, sizeof(data));
        disk.answer = [&](const DiskCall &) { return c.reply; };
        EXPECT_EQ(sat_command_interface(fd, c.code, data), c.result);
        EXPECT_EQ(data[0], c.data0);
    }
}

TEST_F(CommandInterface, SasCommandsOfEachCode)
{
    struct Case {
        int code;
        // Rows are 10 bytes long even for 6-byte commands, which are padded with zeros, because
        // the interface passes a command length of 10 for all of these codes.
        const char *cdb;
        int direction;
        // The transfer length given to the driver, which can exceed the length in the CDB. Code 12
        // asks the disk for 0x40 = 64 bytes but offers a buffer of 512; for codes 10 and 11 the
        // two agree, 0x24 = 36 and 0xFC = 252.
        unsigned length;
    };
    const Case cases[] = {
        {10, "12 00 00 00 24 00 00 00 00 00", SG_DXFER_FROM_DEV, 36},
        {11, "12 01 80 00 FC 00 00 00 00 00", SG_DXFER_FROM_DEV, 252},
        {12, "4D 00 43 00 00 00 00 00 40 00", SG_DXFER_FROM_DEV, 512},
        {13, "4D 00 42 00 00 00 00 00 38 00", SG_DXFER_FROM_DEV, 512},
        {14, "4D 00 45 00 00 00 00 00 40 00", SG_DXFER_FROM_DEV, 512},
        {15, "4D 00 4D 00 00 00 00 00 10 00", SG_DXFER_FROM_DEV, 512},
        {16, "4D 00 55 00 00 00 00 00 14 00", SG_DXFER_FROM_DEV, 512},
        {17, "4D 00 50 00 00 00 00 01 94 00", SG_DXFER_FROM_DEV, 512},
        {18, "15 11 00 00 18 00 00 00 00 00", SG_DXFER_TO_DEV, 24},
        {19, "1A 00 1C 00 40 00 00 00 00 00", SG_DXFER_FROM_DEV, 512},
        {20, "1A 00 5C 00 40 00 00 00 00 00", SG_DXFER_FROM_DEV, 512},
        {21, "1A 00 0A 00 40 00 00 00 00 00", SG_DXFER_FROM_DEV, 512},
        {22, "03 00 00 00 12 00 00 00 00 00", SG_DXFER_FROM_DEV, 512},
        {23, "1B 01 00 00 01 00 00 00 00 00", SG_DXFER_NONE, 0},
        {24, "35 00 00 00 00 00 00 00 00 00", SG_DXFER_NONE, 0},
        {25, "00 00 00 00 00 00 00 00 00 00", SG_DXFER_NONE, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        disk.calls.clear();
        data[0] = 0x01; // START for code 23
        EXPECT_EQ(sas_command_interface(fd, c.code, data), 0);
        ASSERT_EQ(disk.calls.size(), 1u);
        const DiskCall &sent = disk.calls[0];
        EXPECT_EQ(sent.request, 0x2285UL);
        EXPECT_EQ(sent.interfaceId, 'S');
        EXPECT_EQ(sent.cmdLen, 10u);
        EXPECT_EQ(sent.mxSbLen, 32u);
        EXPECT_EQ(sent.timeout, 30000u);
        EXPECT_EQ(sent.direction, c.direction);
        EXPECT_EQ(sent.dxferLen, c.length);
        EXPECT_EQ(Hex(sent.sent), c.cdb);
    }
    // START STOP UNIT without a buffer stops.
    EXPECT_EQ(sas_command_interface(fd, 23, nullptr), 0);
    EXPECT_EQ(Hex(disk.calls.back().sent), "1B 01 00 00 00 00 00 00 00 00");
    disk.calls.clear();
    // Code 9 is refused here, though the other three interfaces accept it as their probe.
    for (int code : {0, 1, 9, 26}) {
        EXPECT_EQ(sas_command_interface(fd, code, data), -1) << code;
    }
    EXPECT_TRUE(disk.calls.empty());

    // The serial page's length byte is cleared first.
    data[1] = 0x77;
    // The empty reply brings no data, so a zero in data[1] in place of 0x77 can come from the
    // interface alone.
    disk.answer = [](const DiskCall &) { return DiskReply{}; };
    EXPECT_EQ(sas_command_interface(fd, 11, data), 0);
    EXPECT_EQ(data[1], 0);
}

TEST_F(CommandInterface, SasRepliesMappedBack)
{
    // Fixed-format sense (0x70), with the sense key in byte 2.
    std::string sense(18, '\0');
    sense[0] = 0x70;
    sense[2] = 0x05; // ILLEGAL REQUEST
    // Status 2 fails an INQUIRY, but for code 25 the status is the answer: the call returns 0 and
    // puts 2 into data[0]. A host error means that no status was obtained, so code 25 then fails
    // too and leaves the buffer as it was.
    const ReplyCase cases[] = {
        {"INQUIRY answered", 10, {.data = std::string(36, '\x11')}, 0, 0x11},
        {"INQUIRY rejected", 10, {.sense = sense, .status = 2}, -1, 0x5A},
        {"serial page, host error", 11, {.hostStatus = 7}, -1, 0x5A},
        {"temperature page busy", 15, {.status = 8}, -1, 0x5A},
        {"TEST UNIT READY takes the status", 25, {.sense = sense, .status = 2}, 0, 2},
        {"TEST UNIT READY, host error", 25, {.hostStatus = 1}, -1, 0x5A},
        {"ioctl fails", 15, {.err = EIO}, -1, 0x5A},
    };
    for (const ReplyCase &c : cases) {
        SCOPED_TRACE(c.what);
        memset(data, 0x5A, sizeof(data));
        disk.answer = [&](const DiskCall &) { return c.reply; };
        EXPECT_EQ(sas_command_interface(fd, c.code, data), c.result);
        EXPECT_EQ(data[0], c.data0);
    }
}

TEST_F(CommandInterface, MarvellBlockOfEachCode)
{
    struct Case {
        int code;
        const char *regs; // block bytes 14-17
    };
    const Case cases[] = {
        {0, "B0 01 D8 00"}, {1, "B0 00 D0 01"}, {2, "B0 01 D1 01"},
        {3, "B0 06 D5 01"}, {4, "E5 00 00 00"}, {5, "E3 00 00 2A"},
        {6, "E0 00 00 00"}, {7, "EC 00 00 01"}, {8, "A1 00 00 01"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        disk.calls.clear();
        // Set again on each pass: code 4, just before code 5 in the table, stores the returned
        // count in data[0] and would otherwise change the timer value that code 5 sends.
        data[0] = 0x2A; // the standby timer of code 5
        EXPECT_EQ(marvell_command_interface(fd, c.code, data), 0);
        ASSERT_EQ(disk.calls.size(), 1u);
        const std::string &block = disk.calls[0].sent;
        EXPECT_EQ(disk.calls[0].request, 1UL);
        // Lengths of 540 after the header: the whole 548 bytes are there.
        ASSERT_EQ(block.size(), 548u);
        // The block opens with two little-endian lengths, 0x021C = 540 each, which are the 8
        // header bytes; 8 + 540 = 548. Six command bytes follow, then the four registers in the
        // order of the ATA table, then zeros.
        EXPECT_EQ(Hex(block.substr(0, 14)), "1C 02 00 00 1C 02 00 00 0C 00 00 00 06 00");
        EXPECT_EQ(Hex(block.substr(14, 4)), c.regs);
        EXPECT_EQ(block.substr(18), std::string(530, '\0'));
    }
    disk.calls.clear();
    for (int code : {10, 25, 26}) {
        EXPECT_EQ(marvell_command_interface(fd, code, data), -1) << code;
    }
    EXPECT_TRUE(disk.calls.empty());

    const std::string block = smarttest::IdentifyBlock();
    disk.answer = [&](const DiskCall &) { return DiskReply{.data = block}; };
    EXPECT_EQ(marvell_command_interface(fd, 7, data), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(data), 512), block);
    // The returned count sits in the registers, inside the data area.
    disk.answer = [&](const DiskCall &) { return DiskReply{.count = 0x80}; };
    EXPECT_EQ(marvell_command_interface(fd, 4, data), 0);
    EXPECT_EQ(data[0], 0x80);
    for (auto [err, result] : {std::pair{EINVAL, 0}, std::pair{EIO, -1}}) {
        disk.calls.clear();
        // The error is captured by value because this answer is used once more after the loop,
        // when the loop's own variable is gone.
        disk.answer = [err = err](const DiskCall &) { return DiskReply{.err = err}; };
        EXPECT_EQ(marvell_command_interface(fd, 9, data), result) << err;
        EXPECT_TRUE(disk.calls[0].nullArg);
    }
    // The answer of the last pass, EIO, is still installed, so an ordinary read fails as well.
    EXPECT_EQ(marvell_command_interface(fd, 1, data), -1);
}

TEST(SmartParsers, RawValuesAndTemperatureAttributes)
{
    struct Case {
        unsigned char id;
        // Raw bytes are little-endian: 0x10, 0x27 is 0x2710 = 10000. The two temperature
        // attributes drop the upper bytes, which may hold other readings: 0x23, 0x11 gives 35, not
        // 0x1123 = 4387.
        std::vector<unsigned char> raw;
        long long value;
        const char *text;
    };
    const Case cases[] = {
        {194, {0x28, 0x00, 0x14, 0x00, 0x32, 0x00}, 40, "40"},
        {190, {0x23, 0x11}, 35, "35"},
        {9, {0x10, 0x27, 0, 0, 0, 0}, 10000, "10000"},
        {5, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 281474976710655LL, "281474976710655"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::string block = smarttest::ValuesBlock({{c.id, c.raw}});
        // The largest 48-bit value has 15 digits, so 16 bytes hold it with its terminator.
        char text[16] = {};
        // The attribute entries start at byte 2 of the block; the parser takes a pointer to one
        // entry, not to the block.
        EXPECT_EQ(SmartAttribRawValueParse(
                      text, reinterpret_cast<const unsigned char *>(block.data() + 2)),
                  c.value);
        EXPECT_STREQ(text, c.text);
    }
    unsigned char entry[12] = {};
    char text[16];
    EXPECT_EQ(SmartAttribRawValueParse(nullptr, entry), -1);
    EXPECT_EQ(SmartAttribRawValueParse(text, nullptr), -1);

    struct Block {
        std::vector<smarttest::Attribute> attrs;
        int t194;
        int t190;
    };
    // Either attribute is looked up by its own id, wherever it stands in the list. A missing one
    // gives -1, and 190 never stands in for 194.
    const Block blocks[] = {
        {{{1, {0}}, {194, {48}}, {190, {35}}}, 48, 35},
        {{{190, {35}}}, -1, 35},
        {{{9, {1}}}, -1, -1},
        {{}, -1, -1},
    };
    for (const Block &b : blocks) {
        const std::string block = smarttest::ValuesBlock(b.attrs);
        const auto *p = reinterpret_cast<const unsigned char *>(block.data());
        EXPECT_EQ(SmartTemperatureAttribGet(p), b.t194);
        EXPECT_EQ(SmartAirflowTemperatureAttribGet(p), b.t190);
        EXPECT_EQ(SmartChecksum(p), 0);
    }
    // The thirtieth entry is still searched; nothing past it is.
    std::string block(512, '\0');
    // Entries are 12 bytes, so the thirtieth starts at 2 + 29 * 12 = 350 and its raw value five
    // bytes later, at 355. The 29 entries before it have id 0, so the search must not stop at an
    // empty one.
    block[2 + 29 * 12] = static_cast<char>(194);
    block[2 + 29 * 12 + 5] = 41;
    EXPECT_EQ(SmartTemperatureAttribGet(reinterpret_cast<const unsigned char *>(block.data())), 41);
    // Built with a wrong checksum, for which the result is 1; the well-formed blocks above give 0.
    const std::string bad = smarttest::ValuesBlock({}, false);
    EXPECT_EQ(SmartChecksum(reinterpret_cast<const unsigned char *>(bad.data())), 1);
}

TEST(SmartParsers, HexDumpRoundTrip)
{
    const std::string block = smarttest::IdentifyBlock();
    const std::string text = smarttest::HexDump(block);
    // The round trip alone would also pass if writer and reader shared the same mistake, so the
    // start of the text is compared with a fixed string.
    EXPECT_EQ(text.substr(0, 10), " 00     40");
    EXPECT_EQ(smarttest::FromHexDump(text), block);
}

} // namespace
