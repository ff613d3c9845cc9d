// The disk action databases: build ranges, and the actions of a fake disk
// (sysfs, IDENTIFY reply) in a fake root with the databases in
// "/var/lib/diskaction".
#include <gtest/gtest.h>

#include <string>

#include "core/vlibc_err.h"
#include "disk/vemo_disk.h"
#include "disk/vemo_disk_db.h"
#include "external/vemo_board_io.h"
#include "external/vemo_external.h"
#include "smartctl/smart_fixture.h"
#include "tests/support/board_units.h"
#include "tests/support/host_needs.h"

using smarttest::Appliance;
using smarttest::DiskCall;
using smarttest::DiskReply;
using smarttest::FakeDisk;
using smarttest::InAppliance;

namespace {

// Pieces are split at commas and one match is enough; both ends of a piece are inclusive. "$" as
// an open end counts only in the last piece: 70000 misses "60000-$,1-2", yet 2 still matches
// "5-$,1-2" through its second piece. Empty pieces are passed over, while a piece without a dash,
// with spaces or with a number above 32 bits matches nothing.
TEST(DiskBuildRange, PiecesAndTheOpenLastEnd)
{
    struct Case {
        unsigned build;
        const char *ranges;
        int match;
    };
    const Case cases[] = {
        {45000, "40000-50000", 1},
        {40000, "40000-50000", 1},
        {50000, "40000-50000", 1},
        {50001, "40000-50000", 0},
        {70000, "1-2,60000-$", 1},
        {60000, "60000-$", 1},
        {59999, "60000-$", 0},
        {70000, "60000-$,1-2", 0},
        {5, "5-$,1-2", 0},
        {2, "5-$,1-2", 1},
        {5, "5", 0},
        {5, "a-", 0},
        {5, "-5", 0},
        {4294967295u, "0-$", 1},
        {5, "1-9x", 0},
        {5, "", 0},
        {5, "1-9,", 1},
        {5, ",1-9", 1},
        {5, "4294967296-$", 0},
        {5, "1 - 9", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.ranges) + " @" + std::to_string(c.build));
        EXPECT_EQ(VEMODiskBuildRangeMatch(c.build, c.ranges), c.match);
    }
    // No range string at all gives 0, the same as an empty one.
    EXPECT_EQ(VEMODiskBuildRangeMatch(5, nullptr), 0);
}

// Five of these entries survive loading. The misspelled keyword, the empty text, the keyword with
// spaces around it and the element that is not "disk" are dropped without making the load fail.
// The two version attributes hold the same pieces in opposite order, which shows the effect of an
// open end that is not last.
const char kMain[] = R"(<?xml version="1.0"?>
<disk_control>
  <disk model="ALL" eunit="ALL" extra_info="e1">NCQ_OFF</disk>
  <disk model="WD40EFRX" firmware="82.00a" version="40000-50000,60000-$" extra_info="x1">SCT_OFF</disk>
  <disk model="WD40EFRX" version="60000-$,40000-50000">SCT_OFF</disk>
  <disk model="WD40EFRX" internal="yes" eunit="EQ879">APM_255</disk>
  <disk model="ST.+" vendor="Seagate" adaptercard="E10M20">WCACHE_OFF</disk>
  <disk model="ALL">SCT_OF</disk>
  <disk model="ALL"></disk>
  <disk model="ALL"> TRIM_OFF </disk>
  <other model="ALL">TRIM_OFF</other>
</disk_control>
)";
const char kCustom[] = R"(<disk_control_custom><disk model="WDC" serial="x">TRIM_OFF</disk>
</disk_control_custom>)";
const char kMainPath[] = "/var/lib/diskaction/diskaction.xml";
// The "model1" part is the upnpmodelname of kConf in lower case. Change one without the other and
// the custom database is no longer found.
const char kCustomPath[] = "/var/lib/diskaction/model1_diskaction_custom.xml";
const char kConf[] = "usbportcfg=\"0x10000\"\nesataportcfg=\"0x20000\"\n"
                     "internalportcfg=\"0xff\"\nupnpmodelname=\"MODEL1\"\n";

// Where the disk sits: sda inside the host, or sdra in the expansion unit
// EQ879 behind host 7, whose name is looked up only when the board says it
// has expansion units.
enum class Place {
    Internal,
    Unit,
    UnitWithoutBoard,
};

// The disk of `place` with `model` in the fake root: its path.
std::string PlaceDisk(Appliance &a, Place place, const std::string &model)
{
    if (place == Place::Internal) {
        // The newline imitates a sysfs attribute, which ends in one; the patterns are matched
        // against the model without relying on it.
        a.AddDisk({.model = model + "\n"});
        return "/dev/sda";
    }
    a.AddDisk({.name = "sdra", .host = 7, .model = model + "\n"});
    const std::string host = "/sys/devices/platform/ata7/host7/scsi_host/host7";
    Appliance::Write(host + "/vemo_pm_info",
                     "vendorid=\"0x1095\"\ndeviceid=\"0x3726\"\nEMID=\"0\"\nUnique=\"EQ879\"\n"
                     "vemo_device_list=\"/dev/sdra\"\nerror_handle=\"no\"\nsata_host=\"ata7\"\n"
                     "port_no=\"1\"\ndeepsleep_support=\"no\"\n");
    // The results of mkdir are not checked because the directories may exist already. If a parent
    // were really absent, the checked symlink below would fail.
    mkdir("/sys/class", 0755);
    mkdir("/sys/class/scsi_host", 0755);
    EXPECT_EQ(
        symlink("../../devices/platform/ata7/host7/scsi_host/host7", "/sys/class/scsi_host/host7"),
        0);
    // Both unit places share the sysfs tree above. Only this one gets the board device and the
    // replaced ioctl, so the name found for the unit is what separates their results.
    if (place == Place::Unit) {
        Appliance::Write(VEMO_BIOS_DEVICE, "");
        g_vemoBoardIo.pfnIoctl = vemotest::BoardWithUnits;
    }
    return "/dev/sdra";
}

// What sda gets from the databases as they are.
struct Want {
    int rc;
    // One bit for each action code: codes 14 and 16 give 0x4000 | 0x10000 = 0x14000. A code that
    // matches twice sets its bit once but appears twice in the list.
    int mask;
    const char *list; // "extra:code" in match order
};

// Builds a fake root with the given databases, places the disk, and compares the return code, the
// mask and the flattened action list with `want`. A null `main` or `custom` leaves that file out.
// The files, the disk and its answers must be in place before the lookup, which reads them.
void ExpectActions(const char *main, const char *custom, const char *model, int build,
                   const Want &want, Place place = Place::Internal)
{
    InAppliance([&] {
        Appliance a;
        a.Setup(kConf);
        const std::string devPath = PlaceDisk(a, place, model);
        // This is the build that the version ranges of the entries are compared with.
        Appliance::Write("/etc.defaults/VERSION",
                         "buildnumber=\"" + std::to_string(build) + "\"\n");
        // The file the external entity in kExternal points to. It holds a valid keyword on
        // purpose: if the entity were expanded, SCT_OFF would show up as 0x4000 in the mask.
        Appliance::Write("/etc.defaults/secret", "SCT_OFF");
        if (main) {
            Appliance::Write(kMainPath, main);
        }
        if (custom) {
            Appliance::Write(kCustomPath, custom);
        }
        FakeDisk disk;
        disk.Install();
        // The revision differs from the "82.00a" of kMain in case and length, and that entry still
        // has to match.
        const std::string block = smarttest::IdentifyBlock({.firmware = "82.00A82"});
        disk.answer = [=](const DiskCall &c) {
            DiskReply r;
            // Only the IDENTIFY command gets data; other requests get a default reply. The null
            // test comes first because c.sent is meaningful only when an argument was passed.
            if (c.request == 0x031F && !c.nullArg && c.sent[0] == '\xEC') {
                r.data = block;
            }
            return r;
        };
        DISK_ACTION_LIST *pList = nullptr;
        // A start value that is no valid mask, so a successful lookup that forgot to write it
        // would be noticed.
        int mask = -7;
        EXPECT_EQ(VEMODiskConfigDiskActionGet(devPath.c_str(), &mask, &pList), want.rc)
            << a.dev.Log();
        // The list is flattened to text before it is freed, so the comparison below touches no
        // released node. Two matches become "x1:14,:14", the second one without extra_info.
        std::string list;
        for (DISK_ACTION_LIST *p = pList; p; p = p->next) {
            list += list.empty() ? "" : ",";
            list += std::string(p->szExtraInfo) + ":" + std::to_string(p->action);
        }
        // Freeing takes the address of the pointer and resets it to null, which leaves no stale
        // pointer behind.
        VEMODiskActionListFree(&pList);
        EXPECT_EQ(pList, nullptr);
        // After a failed lookup the mask and the list are not compared; only the return code
        // counts.
        if (want.rc == 0) {
            EXPECT_EQ(mask, want.mask);
            EXPECT_EQ(list, want.list);
        }
        // The SCT support test asks the same databases.
        EXPECT_EQ(VEMODiskIsSctOff(devPath.c_str()), want.rc == 0 && (want.mask & 0x4000) != 0);
    });
}

TEST(DiskAction, ActionsOverTheFixture)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    struct Case {
        const char *what;
        const char *main, *custom, *model;
        int build;
        Want want;
    };
    const char kExternal[] = R"(<?xml version="1.0"?>
<!DOCTYPE disk_control [<!ENTITY x SYSTEM "file:///etc.defaults/secret">]>
<disk_control><disk model="ALL">&x;</disk></disk_control>)";
    // At 45000 both SCT_OFF entries match through 40000-50000 and the custom entry adds 16. At
    // 65000 only the entry ending in "60000-$" is left, and at 55000 only the custom one. The
    // databases are not equal: without a usable main database the lookup fails even if the custom
    // one is good, while a missing or malformed custom one is just left out.
    const Case cases[] = {
        {"the notes' disk at 45000",
         kMain,
         kCustom,
         "WDC WD40EFRX-68N32N0",
         45000,
         {0, 0x14000, "x1:14,:14,:16"}},
        // The open end counts only in the last piece.
        {"at 65000", kMain, kCustom, "WDC WD40EFRX-68N32N0", 65000, {0, 0x14000, "x1:14,:16"}},
        {"outside every range", kMain, kCustom, "WDC WD40EFRX-68N32N0", 55000, {0, 0x10000, ":16"}},
        // The model pattern is case-sensitive.
        {"lower-case model", kMain, kCustom, "wdc wd40efrx-68n32n0", 45000, {0, 0, ""}},
        {"no custom database",
         kMain,
         nullptr,
         "WDC WD40EFRX-68N32N0",
         45000,
         {0, 0x4000, "x1:14,:14"}},
        {"custom database without entries",
         kMain,
         "<disk_control_custom/>",
         "WDC WD40EFRX-68N32N0",
         45000,
         {0, 0x4000, "x1:14,:14"}},
        {"custom database malformed",
         kMain,
         "<disk_control_custom><disk>",
         "WDC WD40EFRX-68N32N0",
         45000,
         {0, 0x4000, "x1:14,:14"}},
        {"no main database", nullptr, kCustom, "WDC WD40EFRX-68N32N0", 45000, {-1, 0, ""}},
        {"main database malformed",
         "<disk_control><disk>SCT_OFF</disk>",
         kCustom,
         "WDC WD40EFRX-68N32N0",
         45000,
         {-1, 0, ""}},
        {"main database of another root",
         "<disk_control_custom><disk model=\"ALL\">SCT_OFF"
         "</disk></disk_control_custom>",
         kCustom,
         "WDC WD40EFRX-68N32N0",
         45000,
         {-1, 0, ""}},
        {"main database with an empty disk",
         "<disk_control><disk/></disk_control>",
         nullptr,
         "WDC WD40EFRX-68N32N0",
         45000,
         {0, 0, ""}},
        // An external entity is never read.
        {"external entity", kExternal, nullptr, "WDC WD40EFRX-68N32N0", 45000, {0, 0, ""}},
        // An entry without model compiles "": every disk matches.
        {"entry without model",
         "<disk_control><disk>DUMMY</disk></disk_control>",
         nullptr,
         "ST4000VN",
         45000,
         {0, 0x100000, ":20"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ExpectActions(c.main, c.custom, c.model, c.build, c.want);
    }
}

// The location and adapter-card keywords for a disk in an expansion unit,
// against the same database for an internal disk.
TEST(DiskAction, LocationAndAdapterCardOfAnExpansionUnitDisk)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    // Each entry has its own extra_info, so the list shows which condition held. Internal and
    // eunit together exclude each other and match in none of the places, and an empty adaptercard
    // sets no condition. For the unit, codes 2, 1 and 18 give 4 + 2 + 0x40000 = 0x40006.
    const char kPlaces[] = R"(<?xml version="1.0"?>
<disk_control>
  <disk model="ALL" eunit="ALL" extra_info="any-unit">NCQ_OFF</disk>
  <disk model="HAT5300" eunit="eq879" extra_info="this-unit">APM_254</disk>
  <disk model="HAT5300" eunit="EQ1200" extra_info="other-unit">WCACHE_OFF</disk>
  <disk model="HAT5300" internal="yes" extra_info="internal">TRIM_OFF</disk>
  <disk model="HAT5300" internal="yes" eunit="EQ879" extra_info="both">EPC_OFF</disk>
  <disk model="HAT5300" adaptercard="ON-BOARD|E10M20" extra_info="card">SCT_OFF</disk>
  <disk model="HAT5300" adaptercard="" extra_info="anywhere">DSL_OFF</disk>
</disk_control>
)";
    struct Case {
        const char *what;
        Place place;
        Want want;
    };
    const Case cases[] = {
        // The unit is named by the board's lookup: "EQ879-1" holds "eq879"
        // ignoring case. A disk of a unit sits on no adapter card.
        {"disk of unit EQ879", Place::Unit, {0, 0x40006, "any-unit:2,this-unit:1,anywhere:18"}},
        // Without the lookup the unit is "Enclosure-18": only "ALL" holds.
        {"unit not looked up", Place::UnitWithoutBoard, {0, 0x40004, "any-unit:2,anywhere:18"}},
        {"internal disk", Place::Internal, {0, 0x50000, "internal:16,anywhere:18"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ExpectActions(kPlaces, nullptr, "HAT5300-8T", 45000, c.want, c.place);
    }
}

TEST(DiskAction, LoadAndParseErrors)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InAppliance([] {
        Appliance a;
        a.Setup(kConf);
        DISK_ACTION_DB db = {};
        // Nothing has been written to the directory yet, so the load must fail, name the database
        // in the error code and leave no entries.
        EXPECT_EQ(VEMODiskActionDbLoad("/var/lib/diskaction/", &db), -1);
        EXPECT_EQ(VLIBCErrGet(), VEMO_DISK_ERR_ACTION_DB);
        EXPECT_EQ(db.pEntries, nullptr);
        // Without a host model the custom database is simply absent.
        Appliance::Write("/etc.defaults/vemoinfo.conf", "internalportcfg=\"0xff\"\n");
        Appliance::Write(kMainPath, kMain);
        Appliance::Write("/var/lib/diskaction/_diskaction_custom.xml", kCustom);
        EXPECT_EQ(VEMODiskActionDbLoad("/var/lib/diskaction/", &db), 0);
        // An assertion that stops here, because the lines below index into the entries. A count of
        // 5 also proves that the file named "_diskaction_custom.xml" was not read; its entry would
        // be the sixth.
        ASSERT_EQ(db.count, 5);
        EXPECT_STREQ(db.pEntries[1].szFirmware, "82.00a");
        EXPECT_STREQ(db.pEntries[1].szVersion, "40000-50000,60000-$");
        EXPECT_EQ(db.pEntries[3].isInternal, 1);
        EXPECT_STREQ(db.pEntries[4].szAdapterCard, "E10M20");
        EXPECT_EQ(VEMODiskParseEnumFree(&db), 0);
        EXPECT_EQ(VEMODiskParseEnumFree(nullptr), -1);
        int code = -7;
        char text[8];
        // A short text buffer is no error: 8 bytes keep 7 letters and the NUL, and the code still
        // comes from the full keyword.
        EXPECT_EQ(VEMODiskParseAction("FW_UPGRADE_IN_VXR_UPGRADE", &code, text, sizeof(text)), 0);
        EXPECT_EQ(code, 22);
        EXPECT_STREQ(text, "FW_UPGR");
        // Keywords are case-sensitive. An unknown one fails but still writes the code, 23, so
        // callers must look at the return value and not at whether the code changed.
        EXPECT_EQ(VEMODiskParseAction("sct_off", &code, text, sizeof(text)), -1);
        EXPECT_EQ(code, 23);
        DISK_ACTION_LIST *pList = nullptr;
        int mask = 0;
        EXPECT_EQ(VEMODiskConfigDiskActionGet(nullptr, &mask, &pList), -1);
    });
}

} // namespace
