// Where a disk sits, through the disk layer's own interface in the sandbox:
// port types and disk paths over the fake sysfs, adapter cards and their
// capability file, and the device-mapper members behind a device.
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "fixture/disk_fixture.h"

using disk_fixture::Answer;
using disk_fixture::DiskAppliance;

namespace {

// Checks where the disk layer says a disk sits by running the probe against a fake sysfs and fake
// settings files, mostly one fresh process per question. Edits to the sysfs table reach the
// sandbox only through BuildSysfs, so it follows them; settings files are written straight into
// the appliance and count from the next probe. An answer pairs the printed values with that run's
// log, and the expectations read both, since one return code can have several causes. The
// device-mapper tests also change the built tree from the host while a probe waits.
struct PortCase {
    const char *device;
    const char *type;
    // Five numbers: the disk's number, a code for its kind, the expansion unit's letter as a
    // number, the partition and the PCI slot. For /dev/sdb3 they are 2,1,0,3,-1: b is the second
    // letter, 1 means internal, 0 no unit, 3 the partition and -1 no slot.
    const char *path; // "" when the parse fails
};

class DiskNaming : public DiskAppliance {};

// Bit n of a port mask stands for the sd disk whose letters count to n + 1. The fixture's masks
// thus make sda and sdb internal (0x3), sdc cache (0x4), sdq and sdr eSATA (0x30000) and sdu USB
// (0x100000).
TEST_F(DiskNaming, PortTypesAndPathsOverTheFakeTree)
{
    BuildSysfs();
    // Names without the "sd" prefix are numbered by their leading letters in base 26 with a = 1.
    // For isda that is 9*17576 + 19*676 + 4*26 + 1 = 171133, and mmcblk gives 160452979 the same
    // way. For nvc1 the number is the ATA port instead.
    const PortCase cases[] = {
        {"/dev/sdb3", "1", "2,1,0,3,-1"},      // internal bit 1
        {"sdq", "2", "17,8,0,0,-1"},           // eSATA bit 16, listed by no unit
        {"sdra", "3", "0,2,18,0,-1"},          // behind eSATA letter r; no unit lookup yet
        {"/dev/sdra1", "3", "0,2,18,1,-1"},    // a partition keeps the disk's slot
        {"sdu", "4", "21,4,0,0,-1"},           // USB bit 20
        {"sdc", "7", "3,32,0,0,-1"},           // cache bit 2
        {"sdz", "8", "26,4,0,0,-1"},           // in no mask
        {"isda", "6", "171133,1,0,0,-1"},      // no bit tested
        {"/dev/vemoboot1", "5", "0,1,0,1,-1"}, // eight letters: no index
        {"mmcblk0p1", "9", "160452979,4,0,1,-1"},
        {"sysd3p2", "11", "3,128,0,2,-1"},
        {"nvc1", "7", "1,32,0,0,1"}, // ATA port 1 on the card in PCI slot 1
        {"hda", "0", ""},
        {"sd1", "0", ""},
        {"sdabcdefgh", "0", ""},                              // an index beyond an int
        {"/dev/sdaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "0", ""}, // too long to classify
    };
    for (const PortCase &c : cases) {
        SCOPED_TRACE(c.device);
        Answer a = Probe({"port", c.device});
        EXPECT_EQ(a["type"], c.type);
        if (*c.path) {
            EXPECT_EQ(a["parse"], "0");
            EXPECT_EQ(a["path"], c.path);
        } else {
            EXPECT_EQ(a["parse"], "-1");
            EXPECT_TRUE(
                a.run.Logged(std::string("bad paramters: unknown device, disk path: ") + c.device))
                << a.run.LogText();
        }
        // The classifier's own message is logged at debug level, apart from the parse error, so
        // its priority is checked as well as its text.
        if (std::string(c.device) == "hda") {
            const sandbox::LogLine *line =
                a.run.FindLog("expected sdx or /dev/sdx, not hda, not match any port type");
            ASSERT_NE(line, nullptr) << a.run.LogText();
            EXPECT_EQ(line->priority, LOG_DEBUG);
        }
    }
}

TEST_F(DiskNaming, ContainerOfADevice)
{
    BuildSysfs();
    // The 8 is the same kind code that stands second in sdq's path. The boot device is classified
    // by the port question, yet has no container, so the call fails.
    Answer esata = Probe({"container", "/dev/sdq1"});
    EXPECT_EQ(esata["rc"], "0");
    EXPECT_EQ(esata["container"], "8");
    Answer boot = Probe({"container", "/dev/vemoboot1"});
    EXPECT_EQ(boot["rc"], "-1");
    EXPECT_TRUE(boot.run.Logged("Unknown diskType")) << boot.run.LogText();
}

TEST_F(DiskNaming, MasksAreReadOnceAndNeedTheUsbMask)
{
    BuildSysfs();

    struct MaskCase {
        const char *usb; // nullptr: the key is missing
        const char *device;
        const char *type;
    };
    const MaskCase cases[] = {
        {nullptr, "sda", "0"}, // no USB mask: no "sd" disk is classified
        {"0x0", "sda", "1"},   // present but zero: the other masks still count
        {"zz", "sdu", "8"},    // not hexadecimal: read as 0
        {"0x100000", "sdu", "4"},
    };
    for (const MaskCase &c : cases) {
        SCOPED_TRACE(c.usb ? c.usb : "missing");
        // An empty optional takes the key out of the settings, which differs from a key holding
        // zero: the first row classifies nothing, the second still finds sda through the internal
        // mask. The error is logged for the missing key alone, not for "0x0" or "zz".
        app->SetInfo("usbportcfg", c.usb ? std::optional<std::string>(c.usb) : std::nullopt);
        Answer a = Probe({"port", c.device});
        EXPECT_EQ(a["type"], c.type);
        EXPECT_EQ(a.run.Logged("Get usbportcfg key from /etc.defaults/vemoinfo.conf Error"),
                  c.usb == nullptr)
            << a.run.LogText();
    }
    // The probe removes the settings file between its two questions.
    Answer twice = Probe({"port-twice", "sdb"});
    // With the settings file gone before the second question, only masks kept from the first
    // reading can still answer 1.
    EXPECT_EQ(twice["first"], "1");
    EXPECT_EQ(twice["second"], "1");
}

TEST_F(DiskNaming, HighMaskBitsNeedSixtyFourBitShifts)
{
    // Bit 40 is sdao's; bit 8 (sdi) is clear even though 40 - 32 = 8.
    app->SetInfo("internalportcfg", "0x10000000000");
    BuildSysfs();
    // The letters a and o make 1*26 + 15 = 41, hence bit 40, the one bit set. For sdi the answer 8
    // means in no mask; a shift count cut to 32 bits would call it internal.
    EXPECT_EQ(Probe({"port", "sdao"})["type"], "1");
    EXPECT_EQ(Probe({"port", "sdi"})["type"], "8");
}

TEST_F(DiskNaming, ExpansionUnitNamesAreBoundedByTheBuffer)
{
    BuildSysfs();
    struct EunitCase {
        int size;
        const char *rc;
        const char *units;
        const char *err;
    };
    // "sdra sdrb " needs 11 bytes with its terminator.
    const EunitCase cases[] = {
        {1024, "0", "sdra sdrb ", nullptr},
        {11, "0", "sdra sdrb ", nullptr},
        {10, "-1", "", "0xBE00"},
        {6, "-1", "", "0xBE00"}, // the first name alone fits exactly with its blank
    };
    // The names are joined with a blank after each one. "sdra " takes five bytes and its
    // terminator the sixth, so size 6 holds the first name but not the second. Even then the
    // result is an empty list with an error, not a shortened one.
    for (const EunitCase &c : cases) {
        SCOPED_TRACE(c.size);
        Answer a = Probe({"eunit", std::to_string(c.size)});
        EXPECT_EQ(a["rc"], c.rc);
        EXPECT_EQ(a["units"], std::string("[") + c.units + "]");
        EXPECT_EQ(a["guard"], "X"); // nothing written past the buffer
        if (c.err) {
            EXPECT_EQ(a["err"], c.err);
        }
    }
}

// An eSATA disk counts as an expansion unit (type 3) only when a port's device list names it;
// otherwise it stays plain eSATA (type 2). Both questions are put to the same tree, because they
// must agree on what the list names.
TEST_F(DiskNaming, DeviceListsDecideBetweenEsataAndExpansionUnit)
{
    const std::string info =
        "/devices/pci0000:00/0000:00:1f.2/ata7/host7/scsi_host/host7/vemo_pm_info";
    const std::string longName = "sd" + std::string(41, 'a');
    struct ListCase {
        std::string list;
        const char *type; // of sdq
        std::string units;
    };
    // Reading a list stops at the first empty entry: a leading comma hides everything, and in the
    // third row sdra is found but sdq after the double comma is not. The long name has 43
    // characters and is cut to 31 before its blank.
    const ListCase cases[] = {
        {"/dev/sdq", "3", "sdq "},
        {",/dev/sdq", "2", ""}, // names nothing
        {"/dev/sdra,,/dev/sdq", "2", "sdra "},
        {"/dev/" + longName, "2", longName.substr(0, 31) + " "},
    };
    for (const ListCase &c : cases) {
        SCOPED_TRACE(c.list);
        // Sets the same file in each round, so a list replaces the one before it and rows do not
        // add up.
        sandbox::SysfsSet(sysfs, info, "vemo_device_list=\"" + c.list + "\"\n");
        BuildSysfs();
        EXPECT_EQ(Probe({"port", "sdq"})["type"], c.type);
        EXPECT_EQ(Probe({"eunit", "1024"})["units"], "[" + c.units + "]");
    }
}

// ---- Adapter cards ----

const char kCard2Switch[] = "/devices/pci0000:00/0000:00:1c.0/0000:01:00.0";
const char kCard1Switch[] = "/devices/pci0000:00/0000:00:1d.0/0000:05:00.0";

TEST_F(DiskNaming, M2SataDiskIsBlockedWhenItsCardLacksSata)
{
    // The fixture's host model is MODEL1, which its default file allows SATA on this card. Turning
    // that single entry to "no" is what moves nvc1 from type 7 to the blocked type 10.
    app->WriteFile("/usr/vemo/etc.defaults/adapter_cards.conf",
                   "[Q75C35-J7_sup_sata]\nMODEL1=no\n");
    BuildSysfs();
    Answer a = Probe({"port", "nvc1"});
    EXPECT_EQ(a["type"], "10");
    const sandbox::LogLine *line = a.run.FindLog("The device nvc1 is blocked");
    ASSERT_NE(line, nullptr) << a.run.LogText();
    EXPECT_EQ(line->priority, LOG_INFO);
    EXPECT_EQ(Probe({"valid", "nvc1"})["rc"], "0");
    // Not an M.2 SATA name: valid without asking any card.
    Answer sdb = Probe({"valid", "sdb"});
    EXPECT_EQ(sdb["rc"], "1");
}

// A card is found by climbing from the device to a PCI switch and comparing its ids; where ids are
// not enough, a field in the switch's config space decides. 4 stands for no card matched, which is
// also the answer for a missing device, and 5 for a name of no M.2 kind.
TEST_F(DiskNaming, CardsAreToldApartByIdsAndConfigDword)
{
    BuildSysfs();
    struct CardCase {
        const char *device;
        const char *card;
        const char *name;
    };
    const CardCase defaults[] = {
        {"nvc1", "2", "Q75C35-J7"},        // subsystem 0x7053/0x2002, eight levels up
        {"/dev/nvc1p2", "2", "Q75C35-J7"}, // the name before its first 'p'
        {"eth2", "2", "Q75C35-J7"},        // two levels up, the only row with Ethernet
        {"nvme0n1p1", "1", "CA3R1"},       // config bits 7-10 at 0x420 are 1
        {"sdb", "5", "(null)"},            // no M.2 kind of name
        {"nvc9", "4", "ON-BOARD"},         // no such device
    };
    for (const CardCase &c : defaults) {
        SCOPED_TRACE(c.device);
        Answer a = Probe({"card", c.device});
        EXPECT_EQ(a["card"], c.card);
        EXPECT_EQ(a["name"], c.name);
    }

    struct ChangeCase {
        const char *label;
        std::string path; // below /sys
        std::string content;
        const char *device;
        const char *card;
    };
    // The field is four bits wide, from bit 7, so its mask is 0x780. 0xFFFFF87F sets all the bits
    // outside it and must give the same card as plain 0. A config of 0x421 bytes ends after the
    // first byte of the dword at 0x420, so the field cannot be read and no card matches.
    const ChangeCase changes[] = {
        {"config bits 0", std::string(kCard1Switch) + "/config", sandbox::PciConfig(0x420, 0),
         "nvme0n1", "0"},
        {"other bits around", std::string(kCard1Switch) + "/config",
         sandbox::PciConfig(0x420, 0xFFFFF87F), "nvme0n1", "0"},
        {"short config", std::string(kCard1Switch) + "/config", std::string(0x421, '\0'), "nvme0n1",
         "4"},
        {"other subsystem", std::string(kCard2Switch) + "/subsystem_device", "0x3001\n", "nvc1",
         "4"}, // the CA3S5 has no SATA drives
        {"other vendor", std::string(kCard2Switch) + "/vendor", "0x8086\n", "eth2", "4"},
    };
    for (const ChangeCase &c : changes) {
        SCOPED_TRACE(c.label);
        // The table is copied before the change and put back after the probe, so each row differs
        // from the default tree in one file. The tree itself keeps the last change until the next
        // BuildSysfs.
        sandbox::SysfsTable saved = sysfs;
        sandbox::SysfsSet(sysfs, c.path, c.content);
        BuildSysfs();
        EXPECT_EQ(Probe({"card", c.device})["card"], c.card);
        sysfs = saved;
    }
    sandbox::SysfsSet(sysfs, std::string(kCard2Switch) + "/subsystem_device", "0x3001\n");
    BuildSysfs();
    // With the same subsystem id, nvc1 got 4 in the table above, while asking by the switch's path
    // gives 3. The path carries no kind of disk, so the card's lack of SATA drives does not rule
    // it out.
    EXPECT_EQ(Probe({"card-path", std::string("/sys") + kCard2Switch})["card"], "3");
    EXPECT_EQ(Probe({"card-path", "/sys/devices/pci0000:00"})["card"], "4");
}

// The first question about a capability writes /run/adapter_cards.conf, reduced to one line per
// card capability for the running model; later questions read that file. The order of the steps
// matters, because each one relies on the file the earlier ones left.
TEST_F(DiskNaming, CapabilityFileIsMadeOnceForThisHostModel)
{
    app->WriteFile("/usr/vemo/etc.defaults/adapter_cards.conf",
                   "[Q75C35-J7_sup_sata]\nMODEL1=YES\n[CA3R1_sup_sata]\nOTHER=yes\n");
    BuildSysfs();
    // The value "YES" counts like "yes" and is copied as it was written. The other section has no
    // MODEL1 entry, so its line is written as "no" and reads back as 0, while a capability with no
    // section at all gives -1.
    EXPECT_EQ(Probe({"conf", "Q75C35-J7", "sup_sata"})["rc"], "1");
    const std::string made = app->ReadFile("/run/adapter_cards.conf");
    EXPECT_NE(made.find("Q75C35-J7_sup_sata=YES\n"), std::string::npos) << made;
    EXPECT_NE(made.find("CA3R1_sup_sata=no\n"), std::string::npos) << made;
    EXPECT_EQ(Probe({"conf", "CA3R1", "sup_sata"})["rc"], "0");
    Answer missing = Probe({"conf", "CA3R1", "sup_nvme"});
    EXPECT_EQ(missing["rc"], "-1");
    EXPECT_TRUE(
        missing.run.Logged("failed to get sup_nvme value of CA3R1 in /run/adapter_cards.conf"))
        << missing.run.LogText();

    // Made once: later defaults and another host model change nothing.
    app->WriteFile("/usr/vemo/etc.defaults/adapter_cards.conf",
                   "[Q75C35-J7_sup_sata]\nMODEL1=no\n");
    app->SetKernel("vemo_hw_version", "MODEL2\n");
    EXPECT_EQ(Probe({"conf", "Q75C35-J7", "sup_sata"})["rc"], "1");
    EXPECT_EQ(app->ReadFile("/run/adapter_cards.conf"), made);

    // Removed, it is made again from the defaults for the model now running.
    app->Remove("/run/adapter_cards.conf");
    // The host model is now MODEL2, and the new defaults mention only MODEL1, so the 0 comes from
    // the missing entry and not from the "no" beside MODEL1.
    EXPECT_EQ(Probe({"conf", "Q75C35-J7", "sup_sata"})["rc"], "0");
    app->Remove("/run/adapter_cards.conf");
    app->Remove("/usr/vemo/etc.defaults/adapter_cards.conf");
    Answer none = Probe({"conf", "Q75C35-J7", "sup_sata"});
    EXPECT_EQ(none["rc"], "-1");
    EXPECT_TRUE(none.run.Logged("/usr/vemo/etc.defaults/adapter_cards.conf does not exist!"))
        << none.run.LogText();
    // A capability that cannot be read counts as valid for the classification.
    EXPECT_EQ(Probe({"port", "nvc1"})["type"], "7");
}

TEST_F(DiskNaming, M2IndexAndSlotFailures)
{
    struct SlotCase {
        const char *label;
        const char *ports; // extensionPorts content
        const char *log;
    };
    // The slot is found by matching the card's PCI address against the values of the [pci]
    // section, and its number is taken from the key: pci1 gives 1. The rows break the match, the
    // key's form and the section in turn.
    const SlotCase cases[] = {
        {"no slot holds the card", "[pci]\npci2=\"0000:00:1d.0\"\n",
         "Fail to get disk PCI slot: nvc1"},
        {"a key not of the form pci%d", "[pci]\nslotA=\"0000:00:1c.0\"\n",
         "Fail to paring pci slot from slotA"},
        {"no section", "", "Fail to get disk PCI slot: nvc1"},
    };
    BuildSysfs();
    for (const SlotCase &c : cases) {
        SCOPED_TRACE(c.label);
        app->WriteFile("/etc.defaults/extensionPorts", c.ports);
        Answer a = Probe({"index-slot", "nvc1"});
        EXPECT_EQ(a["rc"], "-1");
        EXPECT_EQ(a["index"], "-7"); // outputs untouched
        EXPECT_TRUE(a.run.Logged(c.log)) << a.run.LogText();
    }
    sandbox::SysfsRemove(sysfs, "/devices/pci0000:00/0000:00:1c.0/0000:01:00.0/0000:02:00.0/"
                                "0000:03:00.0/ata5/ata_port");
    BuildSysfs();
    // The extensionPorts file is still empty from the last row, so -1 alone would prove nothing
    // about the port. The glob message shows that the ATA port lookup failed.
    Answer noPort = Probe({"index-slot", "nvc1"});
    EXPECT_EQ(noPort["rc"], "-1");
    EXPECT_FALSE(noPort.run.LogContaining("glob found nothing: /sys/block/nvc1/").empty())
        << noPort.run.LogText();
}

TEST_F(DiskNaming, SataTestFollowsTheProtocolAndSas)
{
    BuildSysfs();
    EXPECT_EQ(Probe({"sata", "/dev/sda"})["rc"], "1");
    app->SetInfo("supportsas", "yes");
    EXPECT_EQ(Probe({"sata", "/dev/sda"})["rc"], "0");
    // The SAS setting is taken out again so that the last 0 can come only from the vemobios value.
    app->SetInfo("supportsas", std::nullopt);
    app->SetInfo("vemobios", "hvgx64");
    EXPECT_EQ(Probe({"sata", "/dev/sda"})["rc"], "0");
}

// ---- Device-mapper members ----

class DeviceMapper : public DiskAppliance {
  protected:
    // The host's view of the member directory. It is valid only after BuildSysfs, which fills in
    // sysfsHostDir.
    std::string SlavesDir() const
    {
        return sysfsHostDir + sandbox::SysfsDiskDir("dm-0") + "/slaves";
    }

    // A member link made while a run waits, as the kernel would add it.
    void LinkMember(const std::string &name)
    {
        // The target is relative, so the link resolves both on the host and under /sys in the
        // sandbox. It climbs four levels from the slaves directory and then follows the disk's own
        // path, whose leading "/devices/pci0000:00" is cut off; the named disk must therefore lie
        // below that root.
        const std::string target = "../../../../pci0000:00" + sandbox::SysfsDiskDir(name).substr(
                                                                  strlen("/devices/pci0000:00"));
        ASSERT_EQ(symlink(target.c_str(), (SlavesDir() + "/" + name).c_str()), 0) << target;
    }
};

// A device is device-mapper when the major in its dev file equals the one listed for device-mapper
// in /proc/devices, 253 in the fixture. The name plays no part: without that line, dm-0 itself
// answers 0. Unreadable or missing dev files also give 0, not an error.
TEST_F(DeviceMapper, DeviceTestReadsTheMajorOfProcDevices)
{
    sandbox::SysfsSet(sysfs, sandbox::SysfsDiskDir("sdc") + "/dev", "x\n");
    BuildSysfs();
    struct DmCase {
        const char *device;
        const char *rc;
        const char *log;
    };
    const DmCase cases[] = {
        {"dm-0", "1", nullptr},
        {"/dev/dm-0", "1", nullptr},
        {"sda", "0", nullptr},
        {"sdc", "0", "content is not major:minor : x"},
        {"sdzz", "0", nullptr}, // no dev file
        {"/dev/sdaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "0", nullptr},
    };
    for (const DmCase &c : cases) {
        SCOPED_TRACE(c.device);
        Answer a = Probe({"is-dm", c.device});
        EXPECT_EQ(a["rc"], c.rc);
        if (c.log) {
            EXPECT_TRUE(a.run.Logged(c.log)) << a.run.LogText();
        }
    }
    app->SetProcDevices("Block devices:\n  8 sd\n");
    EXPECT_EQ(Probe({"is-dm", "dm-0"})["rc"], "0");
}

TEST_F(DeviceMapper, MembersWithAndWithoutMultipath)
{
    BuildSysfs();
    Answer plain = Probe({"list", "/dev/sdc2"});
    EXPECT_EQ(plain["rc"], "0");
    EXPECT_EQ(plain["names"], "sdc");
    EXPECT_EQ(Probe({"list", "/dev/dm-0"})["names"], "dm-0");

    // From here a device-mapper device is replaced by its members, while sdc2 still yields its own
    // disk. Members come in directory order, which is not fixed, so both orders are accepted.
    app->SetInfo("support_multipath", "yes");
    Answer dm = Probe({"list", "/dev/dm-0"});
    EXPECT_EQ(dm["rc"], "0");
    EXPECT_TRUE(dm["names"] == "sda,sdb" || dm["names"] == "sdb,sda") << dm["names"];
    Answer first = Probe({"name", "/dev/dm-0"});
    EXPECT_TRUE(first["name"] == "sda" || first["name"] == "sdb") << first["name"];
    EXPECT_EQ(Probe({"list", "/dev/sdc2"})["names"], "sdc");

    sandbox::SysfsRemove(sysfs, sandbox::SysfsDiskDir("dm-0") + "/slaves");
    BuildSysfs();
    Answer noSlaves = Probe({"list", "/dev/dm-0"});
    EXPECT_EQ(noSlaves["rc"], "-1");
    EXPECT_TRUE(noSlaves.run.Logged("slave path is not existed: /sys/block/dm-0/slaves/"))
        << noSlaves.run.LogText();
}

// The default dm-0 has sda and sdb behind it. A third member that never leaves keeps the count
// from settling at two, so the probe lists again until it gives up with an error.
TEST_F(DeviceMapper, ThreeMembersFailAfterTwentyTwoListings)
{
    app->SetInfo("support_multipath", "yes");
    BuildSysfs();
    LinkMember("sdc");
    Answer a = Probe({"list", "/dev/dm-0"});
    EXPECT_EQ(a["rc"], "-1");
    EXPECT_TRUE(a.run.Logged("Failed to opendir /sys/block/dm-0/slaves/")) << a.run.LogText();
}

TEST_F(DeviceMapper, MembersThatAppearOrLeaveWhileWaiting)
{
    app->SetInfo("support_multipath", "yes");
    sandbox::SysfsRemove(sysfs, sandbox::SysfsDiskDir("dm-0") + "/slaves");
    // An empty directory replaces the removed one. A missing slaves directory would fail at once
    // instead of making the probe wait for members.
    sysfs.push_back({sandbox::SysfsDiskDir("dm-0") + "/slaves", sandbox::SysfsKind::Dir, ""});
    BuildSysfs();

    // No member yet: linked after five seconds.
    sandbox::Process run = app->StartCommand({disk_fixture::kProbe, "list", "/dev/dm-0"});
    // The delay must be long enough for the probe to see no member, yet shorter than the time
    // after which it gives up. The same holds for the three seconds further down.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    LinkMember("sda");
    LinkMember("sdb");
    sandbox::RunResult r = run.Wait();
    std::map<std::string, std::string> out = disk_fixture::ParseAnswer(r.out);
    EXPECT_EQ(out["rc"], "0") << r.LogText();
    EXPECT_TRUE(out["names"] == "sda,sdb" || out["names"] == "sdb,sda") << out["names"];

    // Three members settle at two: each listing starts afresh.
    LinkMember("sdc");
    run = app->StartCommand({disk_fixture::kProbe, "list", "/dev/dm-0"});
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // Names kept from an earlier listing would leave sdc in the answer or repeat the others, so
    // exactly two names are expected.
    ASSERT_EQ(unlink((SlavesDir() + "/sdc").c_str()), 0);
    r = run.Wait();
    out = disk_fixture::ParseAnswer(r.out);
    EXPECT_EQ(out["rc"], "0") << r.LogText();
    EXPECT_TRUE(out["names"] == "sda,sdb" || out["names"] == "sdb,sda") << out["names"];
}

// One running member is enough for the device to count as running; it is down only when both are
// offline.
TEST_F(DeviceMapper, RunningTestAsksTheMembers)
{
    app->SetInfo("support_multipath", "yes");
    struct StateCase {
        const char *sda;
        const char *sdb;
        const char *rc;
    };
    const StateCase cases[] = {
        {"running\n", "running\n", "1"},
        {"offline\n", "running\n", "1"},
        {"offline\n", "offline\n", "0"},
    };
    for (const StateCase &c : cases) {
        SCOPED_TRACE(std::string(c.sda) + c.sdb);
        sandbox::SysfsSet(sysfs, sandbox::SysfsScsiDeviceDir("sda") + "/state", c.sda);
        sandbox::SysfsSet(sysfs, sandbox::SysfsScsiDeviceDir("sdb") + "/state", c.sdb);
        BuildSysfs();
        EXPECT_EQ(Probe({"running", "/dev/dm-0"})["rc"], c.rc);
    }
    // A disk without a state file is not running.
    EXPECT_EQ(Probe({"running", "/dev/sysd0"})["rc"], "0");
}

} // namespace
