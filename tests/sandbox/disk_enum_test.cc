// Enumeration of the disks, live over the fake sysfs and through the cache
// of the last enumeration, in the sandbox.
#include <string.h>

#include <algorithm>

#include <string>
#include <vector>

#include "fixture/disk_fixture.h"

using disk_fixture::Answer;

namespace {

// One cache record as the writer lays it out, field by field.
struct Detail {
    int index, pciSlot, container, slot, partition;
    std::string name, devPath, model;
    unsigned long long size;
    int temperature, blockSize;
};

void Put(std::string &rec, size_t off, const void *p, size_t n) { memcpy(&rec[off], p, n); }

std::string Pack(const std::vector<Detail> &details)
{
    std::string out;
    for (const Detail &d : details) {
        std::string rec(312, '\0');
        Put(rec, 0, &d.index, 4);
        Put(rec, 4, &d.pciSlot, 4);
        Put(rec, 8, &d.container, 4);
        Put(rec, 12, &d.slot, 4);
        Put(rec, 16, &d.partition, 4);
        Put(rec, 20, d.name.data(), d.name.size());
        Put(rec, 36, d.devPath.data(), d.devPath.size());
        Put(rec, 164, d.model.data(), d.model.size());
        Put(rec, 296, &d.size, 8);
        Put(rec, 304, &d.temperature, 4);
        Put(rec, 308, &d.blockSize, 4);
        out += rec;
    }
    return out;
}

const std::vector<Detail> kThree = {
    {1, -1, 1, 0, 0, "sda", "/dev/sda", "WDC WD20", 2000398934016ULL, 35, 512},
    {21, -1, 4, 0, 0, "sdu", "/dev/sdu", "USB Stick", 16000000000ULL, 0, 512},
    {18, -1, 2, 1, 0, "sdra", "/dev/sdra", "HAT5300", 8001563222016ULL, 41, 4096},
};

// The "disk<i>" lines of an answer.
std::vector<std::string> Disks(const Answer &a)
{
    std::vector<std::string> out;
    for (int i = 0; a.out.count("disk" + std::to_string(i)) != 0; i++) {
        out.push_back(a["disk" + std::to_string(i)]);
    }
    return out;
}

std::string Name(const std::string &disk) { return disk.substr(0, disk.find('|')); }

// Field `i` of a "disk<i>" line (name, path, place, model, size,
// temperature, erasing, block size).
std::string Field(const std::string &disk, int i)
{
    size_t start = 0;
    for (; i > 0; i--) {
        start = disk.find('|', start) + 1;
    }
    return disk.substr(start, disk.find('|', start) - start);
}

std::vector<std::string> Names(const Answer &a)
{
    std::vector<std::string> out;
    for (const std::string &d : Disks(a)) {
        out.push_back(Name(d));
    }
    return out;
}

class DiskEnum : public disk_fixture::AllKindsAppliance {
  protected:
    // The probe run as the script's last line, with a process whose command
    // line holds "kelmd" alive beside it when `daemon` is set.
    Answer ShellProbe(const std::string &before, const std::string &args, bool daemon = true)
    {
        std::string script = before;
        if (daemon) {
            script += "cp /bin/sleep /run/kelmd && /run/kelmd 60 &\nsleep 0.3\n";
        }
        script += std::string(disk_fixture::kProbe) + " " + args + "\n";
        Answer a;
        a.run = Shell(script);
        a.out = disk_fixture::ParseAnswer(a.run.out);
        EXPECT_EQ(a.run.status, 0) << a.run.err;
        return a;
    }
};

TEST_F(DiskEnum, AllKindsInTheFixedOrder)
{
    Answer a = Probe({"enum", "-"});
    EXPECT_EQ(a["rc"], "9");
    EXPECT_EQ(Names(a), (std::vector<std::string>{"sda", "sdb", "sdra", "sdrb", "nvc1", "sdc",
                                                  "sdu", "sdq", "sysd0"}));
    for (const std::string &d : Disks(a)) {
        if (Name(d) == "sdu") {
            // USB disks are never woken for a temperature.
            EXPECT_EQ(Field(d, 5), "0") << d;
            EXPECT_EQ(Field(d, 1), "/dev/sdu");
        }
    }
    // A filter keeps the order of the kinds, not of the bits.
    Answer some = Probe({"enum", "0x0C"});
    EXPECT_EQ(some["rc"], "2");
    EXPECT_EQ(Names(some), (std::vector<std::string>{"sdu", "sdq"}));
    EXPECT_EQ(Probe({"port-enum", "12"})["rc"], "-1");
}

TEST_F(DiskEnum, NoInternalDisk)
{
    app->SetInfo("internalportcfg", "0x0");
    Answer none = Probe({"enum", "1"});
    EXPECT_EQ(none["rc"], "-1");
    EXPECT_EQ(none["count"], "0");
    // Everything fails with it, not only the internal kind.
    EXPECT_EQ(Probe({"enum", "-"})["rc"], "-1");
    // Each of the appliances that may lack internal disks answers 0.
    for (const char *key : {"usbmolde", "support_dual_head", "root_on_isolated_disk"}) {
        SCOPED_TRACE(key);
        app->SetInfo(key, "yes");
        // The dual-head answer is kept in marker files from the first ask.
        Shell("rm -f /tmp/.dualhead /tmp/.not.dualhead");
        Answer a = Probe({"enum", "1"});
        EXPECT_EQ(a["rc"], "0");
        EXPECT_EQ(a["count"], "0");
        app->SetInfo(key, std::nullopt);
    }
}

// The disks the system can be installed on, in the order of their place
// (slot, then index), not of their names.
TEST_F(DiskEnum, SystemDisksInPlaceOrder)
{
    // Two more isolated disks, and a second expansion unit behind host9 on
    // the eSATA port of letter s with sdsa; the first unit lists sdrb
    // before sdra.
    for (const char *name : {"sysd2", "sysd10"}) {
        const std::string dir = std::string("/devices/virtual/block/") + name;
        sandbox::SysfsSet(sysfs, dir + "/dev", "252:2\n");
        sandbox::SysfsSet(sysfs, dir + "/size", "62521344\n");
        sysfs.push_back({std::string("/block/") + name, sandbox::SysfsKind::Link, dir});
    }
    auto unitInfo = [](const std::string &list, const std::string &host) {
        return "vendorid=\"0x1095\"\ndeviceid=\"0x3726\"\nEMID=\"0\"\nUnique=\"EQ879\"\n"
               "vemo_device_list=\"" +
               list + "\"\nerror_handle=\"no\"\nsata_host=\"" + host +
               "\"\nport_no=\"1\"\ndeepsleep_support=\"no\"\n";
    };
    const std::string pci = "/devices/pci0000:00/0000:00:1f.2";
    sandbox::SysfsSet(sysfs, pci + "/ata7/host7/scsi_host/host7/vemo_pm_info",
                      unitInfo("/dev/sdrb,/dev/sdra", "ata7"));
    const std::string host9 = pci + "/ata9/host9";
    sandbox::SysfsSet(sysfs, host9 + "/scsi_host/host9/proc_name", "ahci\n");
    sandbox::SysfsSet(sysfs, host9 + "/scsi_host/host9/vemo_pm_info",
                      unitInfo("/dev/sdsa", "ata9"));
    sysfs.push_back(
        {"/class/scsi_host/host9", sandbox::SysfsKind::Link, host9 + "/scsi_host/host9"});
    sandbox::SysfsAddDisk(sysfs, host9 + "/target9:0:0/9:0:0:0", "sdsa", "65:192", 1953525168);
    BuildSysfs();
    app->SetInfo("esataportcfg", "0x70000");
    app->WriteFile("/dev/vemobios", "");

    struct Case {
        const char *what;
        bool isolated, dualHead, board;
        std::string rc, names;
    };
    const Case cases[] = {
        {"root on an isolated disk", true, false, false, "0", "sysd0,sysd2,sysd10"},
        {"isolated root on a dual-head appliance", true, true, true, "0", "sysd0,sysd2,sysd10"},
        // sdrb is the first disk of its unit, sdsa's unit sits behind a
        // later letter.
        {"dual head", false, true, true, "0", "sdrb,sdra,sdsa"},
        // Without the board's unit lookup sdra and sdrb share one place.
        {"dual head, units not looked up", false, true, false, "-1", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        app->SetInfo("root_on_isolated_disk", c.isolated ? "yes" : "no");
        app->SetInfo("support_dual_head", c.dualHead ? "yes" : "no");
        Shell("rm -f /tmp/.dualhead /tmp/.not.dualhead");
        std::vector<std::string> args = {"enum-system"};
        if (c.board) {
            args.insert(args.begin(), "--board-units");
        }
        Answer a = Probe(args);
        EXPECT_EQ(a["rc"], c.rc);
        if (c.rc == "0") {
            EXPECT_EQ(a["names"], c.names);
        }
    }
}

TEST_F(DiskEnum, NameEnumerations)
{
    EXPECT_EQ(Probe({"port-enum", "1"})["names"], "sda,sdb");
    EXPECT_EQ(Probe({"port-enum", "7"})["names"], "nvc1,sdc");
    EXPECT_EQ(Probe({"port-enum", "11"})["names"], "sysd0");
    EXPECT_EQ(Probe({"port-enum", "0"})["rc"], "-1");
    EXPECT_EQ(Probe({"enum-m2"})["names"], "nvc1");
    EXPECT_EQ(Probe({"enum-internal"})["names"], "sda,sdb");
    EXPECT_EQ(Probe({"enum-system"})["names"], "sda,sdb");
    // An M.2 SATA device its card does not support on this model is never
    // listed, not even without a type filter.
    EXPECT_NE(Probe({"glob"})["names"].find("nvc1"), std::string::npos);
    Shell("rm -f /run/adapter_cards.conf");
    app->WriteFile("/usr/vemo/etc.defaults/adapter_cards.conf",
                   "[Q75C35-J7_sup_sata]\nMODEL1=no\n");
    Answer blocked = Probe({"glob"});
    EXPECT_EQ(blocked["rc"], "0");
    EXPECT_EQ(blocked["names"].find("nvc1"), std::string::npos) << blocked["names"];
    EXPECT_NE(blocked["names"].find("sda"), std::string::npos);
}

// The compatibility database of a disk on an M.2 adapter card.
TEST_F(DiskEnum, CompatibilityDatabaseOfACardDisk)
{
    app->SetInfo("upnpmodelname", "MODEL1");
    Answer a = Probe({"compat-path", "/dev/nvc1"});
    EXPECT_EQ(a["rc"], "0");
    EXPECT_EQ(a["path"], "/var/lib/disk-compatibility/model1_q75c35-j7_v7.db");
    EXPECT_EQ(Probe({"compat-path", "/dev/sdb"})["path"],
              "/var/lib/disk-compatibility/model1_host_v7.db");
}

TEST_F(DiskEnum, CachedRecordsWhileTheDaemonRuns)
{
    app->WriteFile("/tmp/enumlist_det", Pack(kThree), 0644);
    Answer a = ShellProbe("", "enum-cached 0xA3");
    EXPECT_EQ(a["rc"], "2");
    EXPECT_EQ(Disks(a), (std::vector<std::string>{
                            "sda|/dev/sda|1,1,0,0,-1|[WDC WD20]|2000398934016|35|0|512",
                            "sdra|/dev/sdra|18,2,1,0,-1|[HAT5300]|8001563222016|41|0|4096",
                        }));

    // A secure erase begun after the cache was written shows.
    Answer erasing =
        ShellProbe("sleep 60 & echo \"/dev/sda=$!\" > /tmp/diskerasingpid\n", "enum-cached 1");
    EXPECT_EQ(erasing["rc"], "1");
    EXPECT_EQ(erasing["disk0"], "sda|/dev/sda|1,1,0,0,-1|[WDC WD20]|2000398934016|35|1|512");
}

TEST_F(DiskEnum, CacheNotTrustedGivesTheLiveAnswer)
{
    const std::vector<std::string> live = Disks(Probe({"enum", "0xA3"}));
    ASSERT_EQ(live.size(), 7u);
    // Fields filling their whole size, without terminator.
    Detail unterminated = kThree[0];
    unterminated.name = std::string(16, 'n');
    unterminated.devPath = std::string(128, 'p');
    unterminated.model = std::string(128, 'm');

    struct Case {
        const char *what;
        std::string content;
        std::string before;
        std::string filter;
        bool daemon;
    };
    const std::string three = Pack(kThree);
    const Case cases[] = {
        {"311 bytes", three.substr(0, 311), "", "0xA3", true},
        {"daemon stopped", three, "", "0xA3", false},
        {"filter matching nothing", three, "", "8", true},
        {"not root's", three, "chown 1000 /tmp/enumlist_det\n", "0xA3", true},
        {"writable by others", three, "chmod 0666 /tmp/enumlist_det\n", "0xA3", true},
        {"a link", three, "mv /tmp/enumlist_det /run/c && ln -s /run/c /tmp/enumlist_det\n", "0xA3",
         true},
        {"empty", "", "", "0xA3", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        app->WriteFile("/tmp/enumlist_det", c.content, 0644);
        Answer a = ShellProbe(c.before, "enum-cached " + c.filter, c.daemon);
        const std::vector<std::string> want = c.filter == "8" ? Disks(Probe({"enum", "8"})) : live;
        EXPECT_EQ(Disks(a), want);
        EXPECT_EQ(a["rc"], std::to_string(want.size()));
        Shell("rm -f /tmp/enumlist_det /run/c");
    }

    app->WriteFile("/tmp/enumlist_det", Pack({unterminated}), 0644);
    Answer cut = ShellProbe("", "enum-cached 1");
    EXPECT_EQ(cut["rc"], "1");
    EXPECT_EQ(cut["disk0"], std::string(15, 'n') + "|" + std::string(127, 'p') + "|1,1,0,0,-1|[" +
                                std::string(127, 'm') + "]|2000398934016|35|0|512");
}

TEST_F(DiskEnum, SavedCacheReadsBackAsTheLiveAnswer)
{
    const std::vector<std::string> live = Disks(Probe({"enum", "-"}));
    // A link planted at the temporary name is not followed.
    Answer saved = ShellProbe("ln -s /run/victim /tmp/enumlist_det.tmp\n", "enum-save", false);
    EXPECT_EQ(saved["rc"], "0");
    EXPECT_EQ(Shell("test -e /run/victim || test -e /tmp/enumlist_det.tmp").status, 1);
    EXPECT_EQ(Shell("test $(stat -c %s /tmp/enumlist_det) -eq $((9 * 312))").status, 0);
    Answer cached = ShellProbe("", "enum-cached -");
    EXPECT_EQ(cached["rc"], "9");
    // The saved order puts sysd before USB and eSATA.
    EXPECT_EQ(Names(cached), (std::vector<std::string>{"sda", "sdb", "sdra", "sdrb", "nvc1", "sdc",
                                                       "sysd0", "sdu", "sdq"}));
    std::vector<std::string> cachedSorted = Disks(cached), liveSorted = live;
    std::sort(cachedSorted.begin(), cachedSorted.end());
    std::sort(liveSorted.begin(), liveSorted.end());
    EXPECT_EQ(cachedSorted, liveSorted);
}

TEST_F(DiskEnum, SaveOnAFullTmpKeepsTheOldCache)
{
    const std::string old = Pack({kThree[0]});
    const std::string script = "mount -t tmpfs -o size=8k tmpfs /tmp\n"
                               "cat /run/old > /tmp/enumlist_det\n"
                               "dd if=/dev/zero of=/tmp/fill bs=1k count=64 2>/dev/null\n" +
                               std::string(disk_fixture::kProbe) +
                               " enum-save\n"
                               "cmp -s /run/old /tmp/enumlist_det && echo kept=yes\n"
                               "test -e /tmp/enumlist_det.tmp || echo tmp=gone\n";
    app->WriteFile("/run/old", old, 0644);
    Answer a;
    a.run = Shell(script);
    a.out = disk_fixture::ParseAnswer(a.run.out);
    EXPECT_EQ(a["rc"], "-1") << a.run.out << a.run.err;
    EXPECT_EQ(a["kept"], "yes");
    EXPECT_EQ(a["tmp"], "gone");
}

} // namespace
