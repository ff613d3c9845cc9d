// The real static updater's pre-check ("-p") in the appliance sandbox: one
// row per hard gate, with the stand-in tools it asks and the reason file it
// leaves for its caller.
#include "fixture/sysfs_fixture.h"
#include "sandbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fixture/sandbox_test.h"
#include "tests/support/ata_blocks.h"

using sandbox::Appliance;
using sandbox::Process;
using sandbox::RunResult;

namespace {

class UpdaterPrecheck : public sandbox::SandboxTest {};

constexpr char kReason[] = "/tmp/customized_reason";
constexpr char kTexts[] = "not_enough_version=Need %s\n"
                          "full_volume_desc=Full\n"
                          "not_supported_pkg_for_hqv=Pkg %s\n"
                          "VXR7_not_support_cvxr=CVXR\n"
                          "ldap_with_hqv_desc=Ldap\n"
                          "vrk_incompatible_upgrade_suggest=VRK %s\n"
                          "vrk_will_enter_incompatible_after_update_desc=VRK soft\n"
                          "must_read_description_short=Read\n";

struct GateRow {
    const char *name;
    std::function<void(Appliance &)> setup;
    int status;
    std::optional<std::string> reason; // nullopt: no reason file
    std::vector<std::vector<std::string>> calls = {};
    const char *tool = "";
};

void HaActive(Appliance &app)
{
    app.WriteFile("/tmp/.ha.running", "");
    app.WriteFile("/tmp/ha_role_active", "");
}

// An enabled directory server on an active node of a pair, installed build
// `build`.
void LdapWithPair(Appliance &app, const char *build)
{
    HaActive(app);
    app.WriteFile("/usr/vemo/etc/vemoservice.d/ldap-server.cfg",
                  R"({"auto_start":"yes","init_job_map":{"upstart":["slapd"]}})");
    app.SetKey("/etc.defaults/VERSION", "buildnumber", build);
}

constexpr char kKplTool[] = "/var/packages/Virtella/target/bin/vemokpltool";

// A running cluster controller, incompatible with the patch, whose tool
// answers the cluster's size and whether all its guests are stopped.
void ClusterSet(Appliance &app, int size, int guestsStopped)
{
    app.WriteFile("/usr/vemo/etc/kpl/kplinfo.conf", "runkpl=\"yes\"\n");
    app.WriteFile("/tmp/.kpl.force.incompatible.upgrade", "");
    app.AddScript(kKplTool, "case \"$1\" in --cluster-size) exit " + std::to_string(size) +
                                ";; --is-all-vm-stop-in-cluster) exit " +
                                std::to_string(guestsStopped) + ";; esac\nexit 9");
}

TEST_F(UpdaterPrecheck, HardGatesThroughTheProgram)
{
    const char *kPkg = "/usr/vemo/bin/vemopkg";
    const char *kCvxr = "/var/packages/Docker/target/tool/cvxrctl";
    const GateRow rows[] = {
        {"nothing to report", [](Appliance &) {}, 0,
         "leading_note=Read\ncan_continue=yes\nreason=\n"},
        {"passive node", [](Appliance &app) { app.WriteFile("/tmp/.ha.running", ""); }, 0,
         std::nullopt},
        {"installed 6.2-7300",
         [](Appliance &app) {
             app.SetKey("/etc.defaults/VERSION", "majorversion", "6");
             app.SetKey("/etc.defaults/VERSION", "minorversion", "2");
             app.SetKey("/etc.defaults/VERSION", "buildnumber", "7300");
         },
         62, "can_continue=no\nreason=Need VXR 6.0-7321\n"},
        {"iSCSI LUN on a volume of 64 MiB",
         [](Appliance &app) {
             app.WriteFile("/run/vemostorage/volumetab",
                           "/dev/md2 /volume1 normal none loc-internal cnr-internal\n");
             app.WriteFile("/volume1/@iSCSI/LUN/iscsi_lun.conf", "[lun1]\n");
         },
         62, "can_continue=no\nreason=Full<br>[/volume1]\n"},
        {"directory server with a pair at 15016",
         [](Appliance &app) { LdapWithPair(app, "15016"); }, 62,
         "can_continue=no\nreason=Ldap<br>\n"},
        {"directory server with a pair at 15017",
         [](Appliance &app) { LdapWithPair(app, "15017"); }, 0,
         "leading_note=Read\ncan_continue=yes\nreason=\n"},
        {"package of a pair installed",
         [&](Appliance &app) {
             HaActive(app);
             app.AddTool(kPkg, 0);
         },
         62,
         "can_continue=no\nreason=Pkg Ombrel\n",
         {{"version", "Ombrel"}},
         kPkg},
        {"package of a pair absent",
         [&](Appliance &app) {
             HaActive(app);
             app.AddTool(kPkg, 1);
         },
         0,
         "leading_note=Read\ncan_continue=yes\nreason=\n",
         {{"version", "Ombrel"}},
         kPkg},
        {"containerised edition",
         [&](Appliance &app) { app.AddTool(kCvxr, 0); },
         62,
         "can_continue=no\nreason=CVXR\n",
         {{"--check-cvxr-exist"}},
         kCvxr},
        // The package of a pair is asked for only with a pair.
        {"package of a pair installed without a pair",
         [&](Appliance &app) { app.AddTool(kPkg, 0); },
         0,
         "leading_note=Read\ncan_continue=yes\nreason=\n",
         {},
         kPkg},
        // The cluster's text is no format: it stands as it is.
        {"cluster with guests running",
         [](Appliance &app) { ClusterSet(app, 3, 2); },
         62,
         "can_continue=no\nreason=VRK %s\n",
         {{"--cluster-size"}, {"--is-all-vm-stop-in-cluster"}},
         kKplTool},
        {"cluster not healthy", [](Appliance &app) { ClusterSet(app, 3, 1); }, 62,
         "can_continue=no\nreason=VRK %s\n"},
        // Passes the hard check; the soft check notes it.
        {"cluster with its guests stopped",
         [](Appliance &app) { ClusterSet(app, 3, 0); },
         62,
         "leading_note=Read\ncan_continue=yes\nreason=VRK soft<br>\n",
         {{"--cluster-size"}, {"--is-all-vm-stop-in-cluster"}, {"--cluster-size"}},
         kKplTool},
        {"cluster of one", [](Appliance &app) { ClusterSet(app, 1, 2); }, 0,
         "leading_note=Read\ncan_continue=yes\nreason=\n"},
        // A check that fails is logged; the pre-check goes on.
        {"cluster without its tool",
         [](Appliance &app) {
             ClusterSet(app, 3, 2);
             app.Remove(kKplTool);
         },
         0, "leading_note=Read\ncan_continue=yes\nreason=\n"},
    };
    for (const GateRow &row : rows) {
        SCOPED_TRACE(row.name);
        Appliance app;
        app.WriteFile(app.PatchDir() + "/texts/enu/strings", kTexts);
        app.WriteFile(kReason, "can_continue=no\nreason=earlier\n");
        row.setup(app);
        RunResult r = app.Run({"-p"});
        EXPECT_EQ(r.status, row.status) << r.LogText();
        EXPECT_EQ(app.TryReadFile(kReason), row.reason);
        if (row.tool[0] != '\0') {
            EXPECT_EQ(app.Calls(row.tool), row.calls);
        }
    }
}

// ---- The maker's own drives and the firmware note ----

constexpr char kModel[] = "VEMO HAT5300-4T"; // the fake sysfs's model of every disk

// One disk of the fake sysfs: its vendor and the firmware its IDENTIFY
// data names (nullptr: the disk answers no request).
struct DriveSpec {
    const char *disk;
    const char *vendor;
    const char *firmware;
};

// The compatibility database of the host's disks, as the patch carries it:
// "FW-OK" is supported from build 64000 on, "FW-OLD" until then, any other
// firmware is unverified.
const char kHostDb[] = R"({"disk_compatbility_info": {"VEMO HAT5300-4T": {
  "FW-OK": {"vxr_ver": ["64000.0"], "compatibility_interval": [
    {"compatibility": "not_support"}, {"compatibility": "support"}]},
  "FW-OLD": {"vxr_ver": ["64000.0"], "compatibility_interval": [
    {"compatibility": "support"}, {"compatibility": "not_support"}]},
  "default": {"compatibility_interval": [{"compatibility": "unverified"}]}}}})";

// The disks of the fake sysfs with their vendors, their nodes answering
// IDENTIFY with their firmware, and the patch's database archive.
void DrivesSet(Appliance &app, const std::vector<DriveSpec> &drives)
{
    app.SetInfo("internalportcfg", "0x3");
    app.SetInfo("usbportcfg", "0x100000");
    app.SetInfo("esataportcfg", "0x30000");
    app.SetInfo("cacheportcfg", "0x4");
    app.SetInfo("supportsas", "yes"); // the expansion unit's disks are listed
    sandbox::SysfsTable sysfs = sandbox::ApplianceSysfs();
    for (const DriveSpec &d : drives) {
        sandbox::SysfsSet(sysfs, sandbox::SysfsScsiDeviceDir(d.disk) + "/vendor",
                          std::string(d.vendor) + "\n");
        const std::string node = std::string("/dev/") + d.disk;
        if (!d.firmware) {
            app.SetDiskReplies(node, {});
            continue;
        }
        const std::string identify =
            vemotest::IdentifyBlock({.firmware = d.firmware, .model = kModel});
        app.SetDiskReplies(node, {{"R30D", {.data = identify}}, {"EC", {.data = identify}}});
    }
    sandbox::SysfsBuild(app, sysfs);
    app.MakeDir("/var/lib/disk-compatibility");
    app.WriteFile("/.build/disk-compatibility/vs920_host_v7.db", kHostDb);
    app.WriteFile("/.build/disk-compatibility/vs920_host_v7.version", "7\n");
    ASSERT_EQ(app.RunCommand({"/bin/tar", "-cf", app.PatchDir() + "/DiskCompatibilityDB.tar", "-C",
                              "/.build", "disk-compatibility"})
                  .status,
              0);
}

// The disks whose IDENTIFY data the run asked for.
std::vector<std::string> IdentifiedDisks(const RunResult &r)
{
    std::vector<std::string> disks;
    for (const auto &[device, command] : r.diskRequests) {
        if (command == "EC") {
            disks.push_back(device);
        }
    }
    return disks;
}

TEST_F(UpdaterPrecheck, DriveFirmwareNoteThroughTheProgram)
{
    struct Row {
        const char *name;
        std::vector<DriveSpec> drives;
        int status;
        std::string reason;
        std::vector<std::string> identified;
    };
    const Row rows[] = {
        {"own drives supported by the patch build",
         {{"sda", "Vemora", "FW-OK"}, {"sdb", "Vemora", "FW-OK"}},
         0,
         "",
         {"/dev/sda", "/dev/sdb"}},
        {"an own drive unverified for the patch build",
         {{"sda", "Vemora", "FW-OK"}, {"sdb", "Vemora", "FW-NEW"}},
         62,
         "FW<br>",
         {"/dev/sda", "/dev/sdb"}},
        // The first drive that is not supported ends the search.
        {"an own drive no longer supported",
         {{"sda", "Vemora", "FW-OLD"}, {"sdb", "Vemora", "FW-NEW"}},
         62,
         "FW<br>",
         {"/dev/sda"}},
        {"an own drive in the expansion unit without its database",
         {{"sda", "Vemora", "FW-OK"}, {"sdra", "Vemora", "FW-OK"}},
         62,
         "FW<br>",
         {"/dev/sda", "/dev/sdra"}},
        // Another maker's disks are not asked, whatever their firmware.
        {"another maker's disk", {{"sda", "ATA", "FW-OLD"}}, 0, "", {}},
        // An own drive whose IDENTIFY fails has no answer: the note.
        {"an own drive that does not answer",
         {{"sdb", "Vemora", nullptr}},
         62,
         "FW<br>",
         {"/dev/sdb"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Appliance app;
        app.WriteFile(app.PatchDir() + "/texts/enu/strings",
                      std::string(kTexts) + "fwupgrade_upgrade_vxr_warning=FW\n");
        DrivesSet(app, row.drives);
        RunResult r = app.Run({"-p"});
        EXPECT_EQ(r.status, row.status) << r.LogText();
        EXPECT_EQ(app.TryReadFile(kReason),
                  "leading_note=Read\ncan_continue=yes\nreason=" + row.reason + "\n");
        EXPECT_EQ(IdentifiedDisks(r), row.identified);
        // The patch's database is installed either way.
        EXPECT_EQ(app.TryReadFile("/var/lib/disk-compatibility/vs920_host_v7.db"), kHostDb);
    }
}

// Every note at once: joined in their fixed order, whatever order they were
// found in.
TEST_F(UpdaterPrecheck, NotesJoinedInOrderThroughTheProgram)
{
    Appliance app;
    app.WriteFile(app.PatchDir() + "/texts/enu/strings",
                  std::string(kTexts) + "fwupgrade_upgrade_vxr_warning=FW\nincompatible_desc=Inc\n"
                                        "update_to_scrivora3=Tab3\n");
    DrivesSet(app, {{"sda", "Vemora", "FW-NEW"}});
    app.WriteFile("/var/packages/Pelmora/enabled", "");
    app.WriteFile("/var/packages/Tabulon/INFO", "version=\"2.1\"\n");
    // More room for the packages than the volume has.
    app.SetKey(app.PatchDir() + "/VERSION", "packageextractsize", "1048576");
    // A cluster of three whose guests are all stopped, incompatible with the
    // patch: no block, the cluster note.
    ClusterSet(app, 3, 0);
    RunResult r = app.Run({"-p"});
    EXPECT_EQ(r.status, 62) << r.LogText();
    EXPECT_EQ(app.TryReadFile(kReason),
              "leading_note=Read\ncan_continue=yes\nreason=Inc<li style=\"list-style-position: "
              "inside;\">Pelmora</li><br>Full<br>Tab3<br>FW<br>VRK soft<br>\n");
    EXPECT_EQ(app.Calls(kKplTool),
              (std::vector<std::vector<std::string>>{
                  {"--cluster-size"}, {"--is-all-vm-stop-in-cluster"}, {"--cluster-size"}}));
}

// ---- What a damaged or hostile patch, or a package, puts in the way ----

// Runs "-p" and waits at most a minute (the run takes about a second):
// nullopt, the program killed, when it hangs.
std::optional<RunResult> PrecheckWithin(Appliance &app)
{
    return app.RunWithin({"-p"}, std::chrono::minutes(1));
}

void Fifo(Appliance &app, const std::string &path)
{
    app.MakeDir(path.substr(0, path.rfind('/')));
    ASSERT_EQ(mkfifo((app.Root() + path).c_str(), 0644), 0) << path;
}

// The content of the regular file at `path`; "<not a regular file>" for
// anything else, which is never opened (a FIFO would hold the test).
std::optional<std::string> RegularContent(Appliance &app, const std::string &path)
{
    if (!app.Exists(path)) {
        return std::nullopt;
    }
    if (!S_ISREG(app.Stat(path).st_mode)) {
        return "<not a regular file>";
    }
    return app.TryReadFile(path);
}

constexpr char kBuild[] = "/.build/disk-compatibility";
constexpr char kInstalled[] = "/var/lib/disk-compatibility";
constexpr char kArchive[] = "/DiskCompatibilityDB.tar";

// Files of root's in "/etc" that a link in the archive would lead to.
void EtcFilesSet(Appliance &app)
{
    app.WriteFile("/etc/passwd.version", "99\n", 0600);
    app.WriteFile("/etc/passwd.db", "root:x:0:0\n", 0600);
}

// The patch's archive of the folder "/.build/disk-compatibility", which the
// row has filled.
void ArchiveMake(Appliance &app)
{
    ASSERT_EQ(app.RunCommand({"/bin/tar", "-cf", app.PatchDir() + kArchive, "-C", "/.build",
                              "disk-compatibility"})
                  .status,
              0);
}

TEST_F(UpdaterPrecheck, PatchDatabaseNeverFollowedOrWaitedOnThroughTheProgram)
{
    struct Row {
        const char *name;
        std::function<void(Appliance &)> plant;
        const char *logged; // the line that tells what was refused
    };
    const Row rows[] = {
        {"database folder a link to /etc",
         [](Appliance &app) {
             app.MakeDir("/.build");
             app.Symlink("/etc", kBuild);
             ArchiveMake(app);
         },
         "disk-compatibility is not a folder, ignored"},
        {"database folder a relative link to /etc",
         [](Appliance &app) {
             app.MakeDir("/.build");
             app.Symlink("../../etc", kBuild);
             ArchiveMake(app);
         },
         "disk-compatibility is not a folder, ignored"},
        {"database a link",
         [](Appliance &app) {
             app.WriteFile(std::string(kBuild) + "/vs920_host_v7.version", "12\n");
             app.Symlink("/etc/passwd.db", std::string(kBuild) + "/vs920_host_v7.db");
             ArchiveMake(app);
         },
         "vs920_host_v7.db is not a regular file, ignored"},
        {"database a FIFO",
         [](Appliance &app) {
             app.WriteFile(std::string(kBuild) + "/vs920_host_v7.version", "12\n");
             Fifo(app, std::string(kBuild) + "/vs920_host_v7.db");
             ArchiveMake(app);
         },
         "vs920_host_v7.db is not a regular file, ignored"},
        {"database a character device",
         [](Appliance &app) {
             app.WriteFile(std::string(kBuild) + "/vs920_host_v7.version", "12\n");
             const std::string node = app.Root() + kBuild + "/vs920_host_v7.db";
             ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0644, makedev(1, 3)), 0);
             ArchiveMake(app);
         },
         "vs920_host_v7.db is not a regular file, ignored"},
        {"version a FIFO",
         [](Appliance &app) {
             Fifo(app, std::string(kBuild) + "/vs920_host_v7.version");
             app.WriteFile(std::string(kBuild) + "/vs920_host_v7.db", "forged");
             ArchiveMake(app);
         },
         "vs920_host_v7.version is not a regular file, ignored"},
        {"archive a FIFO", [](Appliance &app) { Fifo(app, app.PatchDir() + kArchive); },
         "DiskCompatibilityDB.tar is not a regular file, ignored"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Appliance app;
        app.WriteFile(app.PatchDir() + "/texts/enu/strings", kTexts);
        EtcFilesSet(app);
        app.WriteFile(std::string(kInstalled) + "/vs920_host_v7.version", "7\n");
        app.WriteFile(std::string(kInstalled) + "/vs920_host_v7.db", "installed");
        row.plant(app);
        std::optional<RunResult> r = PrecheckWithin(app);
        if (!r) {
            ADD_FAILURE() << "the pre-check hangs";
            continue;
        }
        EXPECT_EQ(r->status, 0) << r->LogText();
        EXPECT_EQ(app.TryReadFile(kReason), "leading_note=Read\ncan_continue=yes\nreason=\n");
        EXPECT_FALSE(r->LogContaining(row.logged).empty()) << r->LogText();
        // The installed pair stays, alone; root's files stay in "/etc".
        EXPECT_EQ(RegularContent(app, std::string(kInstalled) + "/vs920_host_v7.version"), "7\n");
        EXPECT_EQ(RegularContent(app, std::string(kInstalled) + "/vs920_host_v7.db"), "installed");
        EXPECT_FALSE(app.Exists(std::string(kInstalled) + "/passwd.version"));
        EXPECT_FALSE(app.Exists(std::string(kInstalled) + "/passwd.db"));
        EXPECT_EQ(app.TryReadFile("/etc/passwd.version"), "99\n");
        EXPECT_EQ(app.TryReadFile("/etc/passwd.db"), "root:x:0:0\n");
        // Nothing unpacked stays in the patch's folder.
        EXPECT_FALSE(app.Exists(app.PatchDir() + "/disk-compatibility"));
        for (const auto &entry : std::filesystem::directory_iterator(app.Root() + app.PatchDir())) {
            EXPECT_EQ(entry.path().filename().string().find(".disk-compatibility"),
                      std::string::npos)
                << entry.path();
        }
    }
}

// A package's INFO file or the patch's VERSION that is a FIFO is not waited
// on: the gate and the note that read it go on as when it cannot be read.
TEST_F(UpdaterPrecheck, PackageInfoFifoNeverWaitedOnThroughTheProgram)
{
    struct Row {
        const char *info;
        bool inPatch; // a name in the patch's folder
        int status;
        std::optional<std::string> reason;
        const char *log; // after the path
    };
    const char kNotRead[] = " is not a regular file, not read";
    const Row rows[] = {
        {"/var/packages/Vidrel/INFO", false, 62, std::nullopt, kNotRead},
        {"/var/packages/Tabulon/INFO", false, 0, "leading_note=Read\ncan_continue=yes\nreason=\n",
         kNotRead},
        {"VERSION", true, 62, std::nullopt, "]"}, // "the file [...]": the patch is unreadable
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.info);
        Appliance app;
        app.WriteFile(app.PatchDir() + "/texts/enu/strings", kTexts);
        const std::string info = row.inPatch ? app.PatchDir() + "/" + row.info : row.info;
        if (app.Exists(info)) {
            ASSERT_EQ(unlink((app.Root() + info).c_str()), 0);
        }
        Fifo(app, info);
        std::optional<RunResult> r = PrecheckWithin(app);
        if (!r) {
            ADD_FAILURE() << "the pre-check hangs";
            continue;
        }
        EXPECT_EQ(r->status, row.status) << r->LogText();
        EXPECT_EQ(app.TryReadFile(kReason), row.reason);
        EXPECT_TRUE(r->Logged((row.inPatch ? "the file [" : "") + info + row.log)) << r->LogText();
    }
}

// A model key over the match's budget matches nothing and is logged once;
// the real key after it still finds the drives.
TEST_F(UpdaterPrecheck, CostlyModelKeyThroughTheProgram)
{
    Appliance app;
    app.WriteFile(app.PatchDir() + "/texts/enu/strings",
                  std::string(kTexts) + "fwupgrade_upgrade_vxr_warning=FW\n");
    std::string db = kHostDb;
    std::string costly = "WDC WD40E";
    for (int i = 0; i < 6; ++i) {
        costly.append("[A-Z]{1,999}");
    }
    db.replace(db.find("\"VEMO HAT5300-4T\": {"), strlen("\"VEMO HAT5300-4T\": {"),
               "\"" + costly +
                   "\": {\"default\": {\"compatibility_interval\": "
                   "[{\"compatibility\": \"not_support\"}]}},\n\"^VEMO HAT5300-[0-9]+T$\": {");
    DrivesSet(app, {{"sda", "Vemora", "FW-OK"}, {"sdb", "Vemora", "FW-OK"}});
    app.WriteFile("/.build/disk-compatibility/vs920_host_v7.db", db);
    ASSERT_EQ(app.RunCommand({"/bin/tar", "-cf", app.PatchDir() + kArchive, "-C", "/.build",
                              "disk-compatibility"})
                  .status,
              0);
    std::optional<RunResult> r = PrecheckWithin(app);
    ASSERT_TRUE(r.has_value()) << "the pre-check hangs";
    EXPECT_EQ(r->status, 0) << r->LogText();
    EXPECT_EQ(app.TryReadFile(kReason), "leading_note=Read\ncan_continue=yes\nreason=\n");
    EXPECT_EQ(app.TryReadFile("/var/lib/disk-compatibility/vs920_host_v7.db"), db);
    EXPECT_EQ(IdentifiedDisks(*r), (std::vector<std::string>{"/dev/sda", "/dev/sdb"}));
    // Once for the two drives.
    EXPECT_EQ(r->LogContaining("matches nothing: WDC WD40E[A-Z]{1,999}").size(), 1u)
        << r->LogText();
}

} // namespace
