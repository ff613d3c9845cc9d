// The disk temperature in a fake appliance: the override, the SCT status
// through the pass-through tool, the SCSI temperature page and the SMART
// attributes, in that order; the SCT support cache and probe.
#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "disk/vemo_disk.h"
#include "smart_fixture.h"
#include "tests/support/host_needs.h"

using namespace smarttest;

namespace {

// Runs the temperature and SCT calls of the disk library against planted sources and checks both
// the answer and the requests made to get it. A row or case turns into cache files, tool output
// and fake disk replies, all written before the call under test. Each child builds a root of its
// own, so no file or recorded call passes from one case to the next. The text below is one
// recorded run of the tool: its options, the disk, the sixteen command bytes from 85 to the last
// 00, and the "--" that Calls() adds.
const char kSgRawArgs[] = "-r\n512\n/dev/sda\n85\n08\n0e\n00\n00\n00\n01\n00\ne0\n00\n00\n00\n"
                          "00\n00\n2f\n00\n--\n";

// What the pass-through tool prints for an SCT status whose byte 200 is
// `temperature`.
std::string SctDump(int temperature)
{
    // Byte 200 is C8h, so the temperature prints as the ninth byte of the "c0" line, and a reader
    // has to get that far into the dump.
    std::string block(512, '\0');
    block[0] = 0x02;
    block[200] = static_cast<char>(temperature);
    return "SCSI Status: Good\n\nReceived 512 bytes of data:\n" + smarttest::HexDump(block);
}

// The temperature log page.
std::string LogPage(unsigned char code, unsigned char byte9)
{
    // Byte 0 holds the page code and byte 9 the low byte of the first parameter, where the
    // temperature stands.
    std::string page(512, '\0');
    page[0] = static_cast<char>(code);
    page[9] = static_cast<char>(byte9);
    return page;
}

// Rows use designated initializers, which C++ accepts only in declaration order, so a new field
// must keep the existing order. Empty `commands` and `sgRawCalls` are claims too: no request and
// no tool run may happen.
struct Row {
    const char *what;
    std::string conf = kConf;
    FakeDiskNode node = {};
    std::string sctCache = "";  // "sct_cmd_support", empty: none
    std::string sgRawOut = "";  // the tool's output
    int sgRawRc = 0;            // its exit status
    std::string debugFile = ""; // the override file, empty: none
    std::string values = "";    // SMART READ DATA reply
    std::string logPage = "";   // LOG SENSE reply, empty: the request fails
    int expected = 0;
    std::vector<std::string> commands = {}; // requests that reached the disk
    std::string sgRawCalls = "";
    const char *log = nullptr;
};

// Plants a row's sources, makes one call, then compares the result, the disk requests and the tool
// runs, so a right number taken from the wrong source still fails.
void RunRow(const Row &r)
{
    SCOPED_TRACE(r.what);
    InAppliance([&] {
        Appliance a;
        a.Setup(r.conf);
        a.AddDisk(r.node);
        a.Cache("sda", "model", "HAT5300-8T\n");
        // Without the file the support is unknown, a different case from a file that says "0".
        if (!r.sctCache.empty()) {
            a.Cache("sda", "sct_cmd_support", r.sctCache);
        }
        Appliance::StandIn(VEMO_SG_RAW_TOOL);
        Appliance::Write("/var/sg_raw.out", r.sgRawOut);
        Appliance::Write("/var/sg_raw.rc", std::to_string(r.sgRawRc));
        if (!r.debugFile.empty()) {
            Appliance::Write(VEMO_DISK_STATUS_DEBUG_FILE, r.debugFile);
        }
        FakeDisk disk;
        disk.Install();
        const std::string identify = smarttest::IdentifyBlock();
        disk.answer = [&](const DiskCall &c) {
            DiskReply reply;
            // SCSI commands arrive by this request (SG_IO), and LOG SENSE is the one the rows
            // expect here. An empty page turns into EIO.
            if (c.request == 0x2285) {
                reply.data = r.logPage;
                reply.err = r.logPage.empty() ? EIO : 0;
            } else if (c.request == 0x031F && c.sent[0] == '\xEC') {
                reply.data = identify;
            } else if (c.request == 0x031F) {
                reply.data = r.values;
            }
            // Other requests, such as the one listed as R30D, get a default reply.
            return reply;
        };
        EXPECT_EQ(VEMODiskTemperatureGet("/dev/sda"), r.expected);
        EXPECT_EQ(disk.Commands(), r.commands);
        EXPECT_EQ(Appliance::Calls("sg_raw"), r.sgRawCalls);
        if (r.log) {
            // Log() hands out the messages since its last call, so one copy serves both the search
            // and the failure text.
            const std::string log = a.dev.Log();
            EXPECT_NE(log.find(r.log), std::string::npos) << log;
        }
    });
}

// The sources carry different numbers, so the result tells which one answered: 45 the override, 37
// (25h) SCT, 48 and 35 the attributes, 42 the log page.
TEST(Temperature, FirstSourceThatAnswersWins)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    // With both attributes present 48 must come back, so 194 goes before 190 whatever their order
    // in the block.
    const std::string both = ValuesBlock({{194, {48}}, {190, {35}}});
    const std::string debug = kDebugConf;
    const std::string virt = kVirtualConf;
    // An override applies when its section names the serial from IDENTIFY, hence the EC request
    // before it. Values too high differ by source: an override of 250 or an attribute of 201 ends
    // the search with 0, while an SCT value of 101 passes on to SMART. The dump cut at 400
    // characters has 47 of heading and 56 a line, so it stops inside the "60" line, well before
    // byte 200. A log page reading 0 is a valid temperature, unlike the -1 of a failure.
    const Row rows[] = {
        {.what = "spun down",
         .node = {.state = "offline\n"},
         .sctCache = "1\n",
         .sgRawOut = SctDump(0x25),
         .values = both,
         .expected = -1},
        {.what = "override",
         .conf = debug,
         .sctCache = "1\n",
         .sgRawOut = SctDump(0x25),
         .debugFile = "[QZ-ABC1234567]\ntemp=45\n",
         .values = both,
         .expected = 45,
         .commands = {"R30D", "EC"}},
        {.what = "override above 200",
         .conf = debug,
         .debugFile = "[QZ-ABC1234567]\ntemp=250\n",
         .values = both,
         .expected = 0,
         .commands = {"R30D", "EC"}},
        {.what = "override of another disk",
         .conf = debug,
         .debugFile = "[OTHER]\ntemp=45\n",
         .values = both,
         .expected = 48,
         .commands = {"R30D", "EC", "B0/D0"}},
        {.what = "SCT",
         .sctCache = "1\n",
         .sgRawOut = SctDump(0x25),
         .values = both,
         .expected = 37,
         .sgRawCalls = kSgRawArgs},
        {.what = "SCT 101 falls through to SMART",
         .sctCache = "1\n",
         .sgRawOut = SctDump(101),
         .values = both,
         .expected = 48,
         .commands = {"B0/D0"},
         .sgRawCalls = kSgRawArgs},
        {.what = "SCT tool fails",
         .sctCache = "1\n",
         .sgRawOut = SctDump(0x25),
         .sgRawRc = 1,
         .values = both,
         .expected = 48,
         .commands = {"B0/D0"},
         .sgRawCalls = kSgRawArgs},
        {.what = "SCT dump cut short",
         .sctCache = "1\n",
         .sgRawOut = SctDump(0x25).substr(0, 400),
         .values = both,
         .expected = 48,
         .commands = {"B0/D0"},
         .sgRawCalls = kSgRawArgs},
        {.what = "SCT dump garbled",
         .sctCache = "1\n",
         .sgRawOut = " 00 zz\n c0 00 01 02 xx yy\n",
         .values = both,
         .expected = 48,
         .commands = {"B0/D0"},
         .sgRawCalls = kSgRawArgs},
        {.what = "SCT not supported",
         .sctCache = "0\n",
         .sgRawOut = SctDump(0x25),
         .values = both,
         .expected = 48,
         .commands = {"B0/D0"}},
        {.what = "no SCT cache: airflow only",
         .values = ValuesBlock({{190, {35}}}),
         .expected = 35,
         .commands = {"B0/D0"}},
        {.what = "no temperature attribute",
         .values = ValuesBlock({{9, {1}}}),
         .expected = -1,
         .commands = {"B0/D0"}},
        {.what = "attribute 201",
         .values = ValuesBlock({{194, {201}}}),
         .expected = 0,
         .commands = {"B0/D0"}},
        {.what = "values block not summing to 0: only thresholds need the sum",
         .values = ValuesBlock({{194, {48}}}, false),
         .expected = 48,
         .commands = {"B0/D0"}},
        {.what = "all-zero values block",
         .values = std::string(512, '\0'),
         .expected = -1,
         .commands = {"B0/D0"}},
        {.what = "temperature page",
         .conf = virt,
         .logPage = LogPage(0x0D, 42),
         .expected = 42,
         .commands = {"S4D"}},
        {.what = "temperature page reads 0",
         .conf = virt,
         .logPage = LogPage(0x0D, 0),
         .expected = 0,
         .commands = {"S4D"}},
        {.what = "another page",
         .conf = virt,
         .logPage = LogPage(0x0E, 0),
         .expected = -1,
         .commands = {"S4D"},
         .log = "Invaild SMART log page: e"},
        {.what = "temperature page fails",
         .conf = virt,
         .expected = -1,
         .commands = {"S4D"},
         .log = "sas_command_interface get temp failed."},
    };
    for (const Row &r : rows) {
        RunRow(r);
    }
}

TEST(Temperature, SecureEraseAsksNothing)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InAppliance([] {
        Appliance a;
        a.Setup();
        a.AddDisk({});
        // The child's own pid names a process that surely exists during the call.
        Appliance::Write(VEMO_DISK_ERASING_PID_FILE, "/dev/sda=" + std::to_string(getpid()) + "\n");
        FakeDisk disk;
        disk.Install();
        EXPECT_EQ(VEMODiskTemperatureGet("/dev/sda"), -1);
        // A result of -1 could also follow a failed request, so the empty call list is what proves
        // the disk was left alone.
        EXPECT_TRUE(disk.calls.empty());
        EXPECT_EQ(VEMODiskTemperatureGet(nullptr), -1);
    });
}

TEST(Temperature, DiskRecordCarriesTheTemperature)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InAppliance([] {
        Appliance a;
        a.Setup();
        a.AddDisk({});
        // Sysfs counts size in 512-byte sectors: 15628053168 * 512 is about 8 TB.
        Appliance::Write("/sys/block/sda/size", "15628053168\n");
        Appliance::Write("/sys/block/sda/queue/logical_block_size", "512\n");
        FakeDisk disk;
        disk.Install();
        // Every request gets the values block, IDENTIFY included, so only the temperature of the
        // record is worth checking here.
        disk.answer = [](const DiskCall &) {
            return DiskReply{.data = smarttest::ValuesBlock({{194, {39}}})};
        };
        DISK_INFO *pDisk = nullptr;
        // ASSERT stops the body here, since the next line follows the pointer. The caller frees
        // each record it gets.
        ASSERT_EQ(VEMODiskInfoGetWithTemp("/dev/sda", &pDisk), 1);
        EXPECT_EQ(pDisk->temperature, 39);
        VEMODiskInfoFree(pDisk);
        // The plain call leaves 0 although the disk would answer 39, so 0 in such a record does
        // not mean zero degrees.
        ASSERT_EQ(VEMODiskInfoGet("/dev/sda", &pDisk), 1);
        EXPECT_EQ(pDisk->temperature, 0);
        VEMODiskInfoFree(pDisk);
    });
}

TEST(Temperature, SctSupportCacheAndProbe)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    // word 206 in the eighth column of the line for word C8h
    const std::string dump = "ATA pass through (16)\nResponse for IDENTIFY DEVICE ATA command:\n"
                             "00     0040 3fff c837 0010 0000 0000 003f 0000\n"
                             "c0     0000 0000 0000 0000 0000 0000 0000 0000\n"
                             "c8     0000 0000 0000 0000 0000 0000 0021 0000\n";
    // `runs` tells a 0 read from the tool's output from a 0 given without starting the tool.
    struct Case {
        const char *what;
        std::string conf;
        std::string out;
        int expected;
        bool runs;
    };
    // Line "c8" starts at word 200, so word 206 is its seventh value: 0021 has bit 0 set, 0020 has
    // not. The last 10 characters are "0021 0000" and the newline, which the second case replaces.
    // Cutting 22 + 41 characters drops both heading texts but keeps the second newline. The space
    // in "c8 " keeps the search from stopping at "c837" in the first line.
    const Case cases[] = {
        {"supported", kConf + "support_sct_cmd=\"yes\"\n", dump, 1, true},
        {"bit 0 clear", kConf + "support_sct_cmd=\"yes\"\n",
         dump.substr(0, dump.size() - 10) + "0020 0000\n", 0, true},
        {"no marker", kConf + "support_sct_cmd=\"yes\"\n", dump.substr(22 + 41), 0, true},
        {"ends before word 206", kConf + "support_sct_cmd=\"yes\"\n",
         dump.substr(0, dump.find("c8 ")), 0, true},
        {"setting off", kConf, dump, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        InAppliance([&] {
            Appliance a;
            a.Setup(c.conf);
            a.AddDisk({});
            Appliance::StandIn(VEMO_SG_SAT_IDENTIFY_TOOL);
            Appliance::Write("/var/sg_sat_identify.out", c.out);
            EXPECT_EQ(VEMODiskSctCmdSupportProbe("/dev/sda"), c.expected);
            EXPECT_EQ(Appliance::Calls("sg_sat_identify"), c.runs ? "/dev/sda\n--\n" : "");
        });
    }
    InAppliance([] {
        Appliance a;
        a.Setup();
        a.AddDisk({});
        EXPECT_EQ(VEMODiskSctCmdSupportGet("/dev/sda"), 0);
        a.Cache("sda", "sct_cmd_support", "1\n");
        a.Cache("sda", "temperature", "41\n");
        // The same process got 0 a moment ago, so the file must be read again on each call.
        EXPECT_EQ(VEMODiskSctCmdSupportGet("/dev/sda"), 1);
        EXPECT_EQ(VEMODiskTemperatureCacheGet("sda"), 41);
        a.Cache("sda", "sct_cmd_support", "yes\n");
        a.Cache("sda", "temperature", "hot\n");
        // Text that is no number counts as no support here, but as -1 for the temperature, the
        // same answer as for an unknown disk or a null name.
        EXPECT_EQ(VEMODiskSctCmdSupportGet("/dev/sda"), 0);
        EXPECT_EQ(VEMODiskTemperatureCacheGet("sda"), -1);
        EXPECT_EQ(VEMODiskTemperatureCacheGet("sdz"), -1);
        EXPECT_EQ(VEMODiskTemperatureCacheGet(nullptr), -1);
    });
}

} // namespace
