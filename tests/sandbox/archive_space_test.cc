// The analysis of the patch and the upgrade archive through the real
// program: exit codes and refusal texts of the space checks, the volume's
// upgrade files with a manifest line that the checksum check accepts, the
// unpack progress, and failures that leave nothing behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixture/sandbox_test.h"
#include "sandbox.h"
#include "tests/support/progress_records.h"

using sandbox::Appliance;
using sandbox::ApplianceOptions;
using sandbox::RunResult;

namespace {

class ArchiveSpace : public sandbox::SandboxTest {};

// The appliance's one-line partition listing of "sfdisk -l -uS -NN /dev/sda".
struct Layout {
    const char *part1 = "/dev/sda1 2048 4982527 4980480 fd Linux raid autodetect";
    const char *part3 = "/dev/sda3 9437184 99999999 90562816 fd Linux raid autodetect";
    const char *part5 = "/dev/sda5 2048 4982527 4980480 fd Linux raid autodetect";
    const char *part7 = "/dev/sda7 9437184 99999999 90562816 fd Linux raid autodetect";
};

void SfdiskStandIn(Appliance &app, const Layout &layout = {})
{
    std::string body = "case \"$3\" in\n";
    const std::pair<const char *, const char *> lines[] = {
        {"-N1", layout.part1}, {"-N3", layout.part3}, {"-N5", layout.part5}, {"-N7", layout.part7}};
    for (const auto &[arg, line] : lines) {
        body += std::string("  ") + arg + ") echo '" + line + "';;\n";
    }
    body += "esac\n";
    app.AddScript("/sbin/sfdisk", body);
}

// xz data of `content` (made with the host's xz).
std::string Xz(Appliance &app, const std::string &content)
{
    std::string plain = app.Scratch() + "/plain";
    {
        int fd = open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_EQ(static_cast<ssize_t>(content.size()), write(fd, content.data(), content.size()));
        close(fd);
    }
    EXPECT_EQ(0, system(("/usr/bin/xz -0 -f -T1 '" + plain + "'").c_str()));
    std::string xz;
    FILE *f = fopen((plain + ".xz").c_str(), "rb");
    char buf[65536];
    size_t n;
    while (f && (n = fread(buf, 1, sizeof(buf), f)) > 0) {
        xz.append(buf, n);
    }
    if (f) {
        fclose(f);
    }
    unlink((plain + ".xz").c_str());
    return xz;
}

using vemotest::TextPayload;

// A normal upgrade that gets through the analysis: the flash stage skipped,
// a single-head system, a small system archive and package folder.
void NormalPatch(Appliance &app, const std::string &plain)
{
    app.WriteFile(app.PatchDir() + "/noflashupdate", "");
    app.WriteFile("/tmp/.not.dualhead", "");
    SfdiskStandIn(app);
    app.WriteFile(app.PatchDir() + "/hda1.tgz", Xz(app, plain));
    app.WriteFile(app.PatchDir() + "/packages/base.spk", "package");
    app.SetKey(app.PatchDir() + "/VERSION", "extractsize", std::to_string(plain.size() / 1024));
}

std::string ExtraMessage(Appliance &app)
{
    return app.GetKey("/tmp/update.message", "extramsg").value_or("<none>");
}

// The progress file's record as "C:-26".
std::string LastRecord(Appliance &app)
{
    auto rec = sandbox::ParseProgress(app.TryReadFile("/tmp/update.progress").value_or(""));
    return rec ? std::string(1, rec->first) + ":" + std::to_string(rec->second) : "<none>";
}

// --- the analysis ---

TEST_F(ArchiveSpace, SystemPartitionRoom)
{
    const char kTooSmall[] = "System volume is insufficient to extract upgrade patch, please "
                             "backup all files and restore to factory default.";
    struct Row {
        const char *name;
        Layout layout;
        const char *flags; // capability flag set to "yes", or ""
        unsigned raidMiB;  // a "/dev/md0" of this size with supportraid
        long long extractKB;
        int status;
        std::vector<std::string> sfdiskParts; // "-N" arguments asked, in order
    };
    Layout resizeable;
    resizeable.part1 = "/dev/sda1 2048 532129 530082 fd Linux raid autodetect";
    resizeable.part3 = "/dev/sda3 1333332 99999999 98666668 fd Linux raid autodetect";
    Layout fixed = resizeable;
    fixed.part3 = "/dev/sda3 1333331 99999999 98666669 fd Linux raid autodetect";
    Layout shortLine;
    shortLine.part1 = "/dev/sda1 2048 4982527 4980480";
    const Row rows[] = {
        // 4980480 sectors: 2490240 KiB.
        {"room", {}, "", 0, 2490240 - 10240, 0, {"-N1", "-N3"}},
        {"no room", {}, "", 0, 2490240 - 10240 + 1, 16, {"-N1", "-N3"}},
        // A resizeable layout counts 361431 KiB whatever its size.
        {"resizeable room", resizeable, "", 0, 361431 - 10240, 0, {"-N1", "-N3"}},
        {"resizeable no room", resizeable, "", 0, 361431 - 10240 + 1, 16, {"-N1", "-N3"}},
        // Data partition at sector 1333331: not resizeable, 265041 KiB.
        {"data partition too early", fixed, "", 0, 265041 - 10240 + 1, 16, {"-N1", "-N3"}},
        {"data partition too early, room", fixed, "", 0, 265041 - 10240, 0, {"-N1", "-N3"}},
        {"ali_vxr asks partitions 5 and 7", {}, "ali_vxr", 0, 1000, 0, {"-N5", "-N7"}},
        {"listing with fewer fields", shortLine, "", 0, 1000, 16, {"-N1"}},
        // supportraid: the RAID device's size, 64 MiB.
        {"raid room", {}, "supportraid", 64, 65536 - 10240, 0, {}},
        {"raid no room", {}, "supportraid", 64, 65536 - 10240 + 1, 16, {}},
        {"raid without its device", {}, "supportraid", 0, 1000, 16, {}},
        {"sizes larger than any volume", {}, "", 0, 9000000000000000000LL, 16, {"-N1", "-N3"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Appliance app;
        NormalPatch(app, "x");
        SfdiskStandIn(app, row.layout);
        if (*row.flags) {
            app.SetInfo(row.flags, "yes");
        }
        if (row.raidMiB) {
            sandbox::DiskSpec spec;
            spec.fstype = "";
            spec.sizeMiB = row.raidMiB;
            app.AddDisk("/dev/md0", spec);
        }
        app.SetKey(app.PatchDir() + "/VERSION", "extractsize", std::to_string(row.extractKB));
        RunResult r = app.Run({});
        EXPECT_EQ(row.status, r.status) << r.LogText();
        if (row.status == 16) {
            EXPECT_EQ(kTooSmall, ExtraMessage(app));
            EXPECT_EQ("A:-16", LastRecord(app));
        } else {
            EXPECT_EQ("<none>", ExtraMessage(app));
        }
        std::vector<std::string> asked;
        for (const auto &args : app.Calls("/sbin/sfdisk")) {
            ASSERT_EQ(4u, args.size());
            EXPECT_EQ("-l", args[0]);
            EXPECT_EQ("-uS", args[1]);
            EXPECT_EQ("/dev/sda", args[3]);
            asked.push_back(args[2]);
        }
        EXPECT_EQ(row.sfdiskParts, asked);
    }
}

// The volume check of installed builds up to 7277 (reached from the
// installer ramdisk; the installed system refuses such builds earlier).
TEST_F(ArchiveSpace, VolumeCheckOfOldBuilds)
{
    const char kNeed201[] = "Insufficient capacity for update. Please make sure the volume has at "
                            "least 201.00 MB available.";
    struct Row {
        const char *name;
        const char *build;
        std::vector<std::pair<std::string, unsigned>> volumes; // beside /volume1
        unsigned volume1MiB;
        int status;
        const char *message;
    };
    const Row rows[] = {
        {"7277, 64 MiB volume", "7277", {}, 64, 16, kNeed201},
        {"7278: no volume check", "7278", {}, 64, 0, "<none>"},
        {"7277, a second volume with room", "7277", {{"/volume2", 256}}, 64, 0, "<none>"},
        {"7277, only external volumes beside a full one",
         "7277",
         {{"/volumeUSB1", 256}, {"/volumeSATA1", 256}},
         64,
         16,
         kNeed201},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ApplianceOptions options;
        options.installed = false;
        options.volumes = {{"/volume1", row.volume1MiB}};
        for (const auto &v : row.volumes) {
            options.volumes.insert(v);
        }
        Appliance app(options);
        NormalPatch(app, "x");
        app.SetKey(app.PatchDir() + "/VERSION", "packageextractsize", "102400");
        app.SetKey("/etc.defaults/VERSION", "buildnumber", row.build);
        app.AddDisk("/dev/sda1", {}); // an empty system partition
        RunResult r = app.Run({});
        EXPECT_EQ(row.status, r.status) << r.LogText();
        EXPECT_EQ(row.message, ExtraMessage(app));
        EXPECT_EQ(nullptr, r.MountAt("/tmpRoot"));
    }
}

// Only USB and eSATA volumes mounted: the volume check passes.
TEST_F(ArchiveSpace, OnlyExternalVolumesPass)
{
    ApplianceOptions options;
    options.installed = false;
    options.patchDir = "/volumeUSB1/upd@te";
    options.volumes = {{"/volumeUSB1", 64}, {"/volumeSATA1", 64}};
    Appliance app(options);
    NormalPatch(app, "x");
    app.SetKey(app.PatchDir() + "/VERSION", "packageextractsize", "102400");
    app.SetKey("/etc.defaults/VERSION", "buildnumber", "7000");
    app.AddDisk("/dev/sda1", {});
    RunResult r = app.Run({"-v", "/volumeUSB1"});
    EXPECT_EQ(0, r.status) << r.LogText();
    EXPECT_FALSE(
        r.Logged(std::string("[CheckPackageSize] Find [2] internal volume, external volume "
                             "count= [2]")))
        << r.LogText();
    EXPECT_TRUE(app.Exists("/volumeUSB1/VemoUpgrade.tar.gz")); // no room announced: moved
    EXPECT_EQ("<none>", ExtraMessage(app));
}

// From the installer ramdisk the patch is judged against the system found
// on the disk: an empty disk passes, a newer build there refuses with 10,
// and no system partition at all ends with 5.
TEST_F(ArchiveSpace, InstallerRamdiskJudgesTheDisk)
{
    struct Row {
        const char *name;
        bool disk;
        const char *diskBuild; // nullptr: no VERSION on the disk
        int status;
    };
    const Row rows[] = {
        {"empty disk", true, nullptr, 0},
        {"older system on the disk", true, "42218", 0},
        {"same build on the disk", true, "64570", 0},
        {"newer system on the disk", true, "70000", 10},
        {"no system partition", false, nullptr, 5},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ApplianceOptions options;
        options.installed = false;
        Appliance app(options);
        NormalPatch(app, "x");
        if (row.disk) {
            sandbox::DiskSpec spec;
            if (row.diskBuild) {
                spec.files["/etc.defaults/VERSION"] =
                    std::string("majorversion=\"7\"\n"
                                "minorversion=\"1\"\n"
                                "productversion=\"7.1\"\n"
                                "buildphase=\"0\"\nbuildnumber=\"") +
                    row.diskBuild + "\"\n";
                spec.files["/etc.defaults/vemoinfo.conf"] = "unique=\"vemo_x86_64_vs920\"\n";
            }
            app.AddDisk("/dev/sda1", spec);
        }
        RunResult r = app.Run({});
        EXPECT_EQ(row.status, r.status) << r.LogText();
        EXPECT_EQ(nullptr, r.MountAt("/tmpRoot"));
    }
}

TEST_F(ArchiveSpace, PatchForAnotherModel)
{
    Appliance app;
    NormalPatch(app, "x");
    app.SetKey(app.PatchDir() + "/VERSION", "unique", "vemo_x86_64_other");
    RunResult r = app.Run({});
    EXPECT_EQ(12, r.status) << r.LogText();
    EXPECT_TRUE(r.Logged("Org Unique = [vemo_x86_64_vs920], New Unique=[vemo_x86_64_other]"))
        << r.LogText();
}

// --- the archive ---

// The recovery-patch check ("-a /check") verifies the upgrade volume's
// manifest with the real check: "/check/.vemo/patch" leads to the volume.
constexpr char kCheckVolume[] = "/volume1";

int ManifestCheck(Appliance &app)
{
    app.MakeDir("/check/.vemo");
    app.Symlink(kCheckVolume, "/check/.vemo/patch");
    RunResult r = app.Run({"-a", "/check"});
    return r.status;
}

TEST_F(ArchiveSpace, UnpackOrMoveLeavesAManifestTheCheckAccepts)
{
    struct Row {
        const char *name;
        std::vector<std::string> extraArgs;
        long long packageKB; // raises the room asked for
        bool unpacked;
    };
    const Row rows[] = {
        {"room: unpacked", {}, 0, true},
        {"no room: moved", {}, 200000, false},
        {"\"-x\" always unpacks", {"-x"}, 200000, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Appliance app;
        const std::string plain = TextPayload(3 << 20);
        NormalPatch(app, plain);
        app.SetKey(app.PatchDir() + "/VERSION", "packageextractsize",
                   std::to_string(row.packageKB));
        const std::string archive = app.ReadFile(app.PatchDir() + "/hda1.tgz");
        std::vector<std::string> args = {"-v", kCheckVolume};
        args.insert(args.end(), row.extraArgs.begin(), row.extraArgs.end());
        RunResult r = app.Run(args);
        ASSERT_EQ(0, r.status) << r.LogText();
        const std::string v = std::string(kCheckVolume) + "/";
        if (row.unpacked) {
            EXPECT_EQ(plain, app.ReadFile(v + "VemoUpgrade.tar"));
            EXPECT_TRUE(app.Exists(app.PatchDir() + "/hda1.tgz"));
            EXPECT_FALSE(app.Exists(v + "VemoUpgrade.tar.gz"));
        } else {
            EXPECT_EQ(archive, app.ReadFile(v + "VemoUpgrade.tar.gz"));
            EXPECT_FALSE(app.Exists(app.PatchDir() + "/hda1.tgz"));
            EXPECT_FALSE(app.Exists(v + "VemoUpgrade.tar"));
        }
        EXPECT_EQ("package", app.ReadFile(v + "VemoUpgradePackages/base.spk"));
        std::string manifest = app.ReadFile(v + "checksum.vemo");
        EXPECT_EQ(1, std::count(manifest.begin(), manifest.end(), '\n')) << manifest;
        EXPECT_EQ(0, ManifestCheck(app)) << manifest;
    }
}

TEST_F(ArchiveSpace, UnpackProgressRisesToSeventy)
{
    Appliance app;
    NormalPatch(app, "x");
    // An xz that takes five seconds to write 4 MiB, while VERSION announces 3.
    app.AddScript("/usr/bin/xz", "for i in 1 2 3 4; do head -c 1048576 /dev/zero; sleep 1.2; done");
    app.SetKey(app.PatchDir() + "/VERSION", "extractsize", "3072");
    RunResult r = app.Run({"-x"});
    std::vector<std::string> records = r.ProgressRecords();
    ASSERT_EQ(0, r.status) << r.LogText();
    EXPECT_EQ((std::vector<std::string>{"-cd", app.PatchDir() + "/hda1.tgz"}),
              app.Calls("/usr/bin/xz").at(0));
    // C 0, the records while unpacking, C 70, C 100, R 0 twice.
    ASSERT_GE(records.size(), 8u);
    EXPECT_EQ("C:0", records.front());
    std::vector<int> unpacking;
    size_t i = 1;
    for (; i < records.size() && records[i] != "C:100"; i++) {
        ASSERT_EQ('C', records[i][0]) << records[i];
        unpacking.push_back(std::stoi(records[i].substr(2)));
    }
    ASSERT_GE(unpacking.size(), 4u);
    vemotest::ExpectRisingTo(unpacking, 70);
    EXPECT_EQ((std::vector<std::string>{"C:100", "R:0", "R:0"}),
              std::vector<std::string>(records.begin() + static_cast<long>(i), records.end()));
}

// A bad archive or a volume that fills up: 26, no upgrade files left in the
// volume, and the patch folder runs again once mended.
TEST_F(ArchiveSpace, FailuresEndWith26AndLeaveNothing)
{
    struct Row {
        const char *name;
        unsigned volumeMiB;
        std::vector<std::string> args;
        bool truncate;
        bool cksumFails;
    };
    const Row rows[] = {
        {"truncated archive", 64, {"-x"}, true, false},
        // Room for the patch (0: the program's size and 3 MiB), not for the
        // unpacked archive.
        {"volume fills up", 0, {"-x"}, false, false},
        {"checksum tool fails after a move", 64, {"-v", "/volume2"}, false, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ApplianceOptions options;
        const unsigned programMiB =
            static_cast<unsigned>(std::filesystem::file_size(VEMO_SANDBOX_UPDATER) >> 20) + 1;
        options.volumes = {{"/volume1", row.volumeMiB != 0 ? row.volumeMiB : programMiB + 3},
                           {"/volume2", 16}};
        Appliance app(options);
        NormalPatch(app, TextPayload(8 << 20));
        if (row.truncate) {
            std::string xz = app.ReadFile(app.PatchDir() + "/hda1.tgz");
            app.WriteFile(app.PatchDir() + "/hda1.tgz", xz.substr(0, xz.size() / 2));
        }
        if (row.cksumFails) {
            app.AddTool("/usr/bin/cksum", 1, "");
        }
        const std::string archive = app.ReadFile(app.PatchDir() + "/hda1.tgz");
        RunResult r = app.Run(row.args);
        EXPECT_EQ(26, r.status) << r.LogText();
        EXPECT_EQ("C:-26", LastRecord(app));
        for (const char *vol : {"/volume1/", "/volume2/"}) {
            for (const char *name :
                 {"VemoUpgrade.tar", "VemoUpgrade.tar.gz", "VemoUpgradePackages"}) {
                EXPECT_FALSE(app.Exists(std::string(vol) + name)) << vol << name;
            }
        }
        EXPECT_EQ(archive, app.ReadFile(app.PatchDir() + "/hda1.tgz"));
        EXPECT_TRUE(app.Exists(app.PatchDir() + "/packages/base.spk"));
        EXPECT_NE(std::string::npos,
                  app.ReadFile("/var/log/vemoupdate.log")
                      .find("\tFailed to accomplish the update! (errno = 26)\n"));
    }
}

} // namespace

namespace {

// Folder names reach the tools as words of their own: a patch folder full
// of shell metacharacters is unpacked and moved like any other.
TEST_F(ArchiveSpace, PatchFolderNamesNeverReachAShell)
{
    for (const char *args : {"-x", ""}) {
        SCOPED_TRACE(args);
        Appliance app;
        app.SetPatchDir("/volume1/a b;'$(touch /tmp/pwned)\"`touch /tmp/pwned2`");
        app.WriteFile(app.PatchDir() + "/VERSION", app.ReadFile("/volume1/upd@te/VERSION"));
        NormalPatch(app, "payload\n");
        app.SetKey(app.PatchDir() + "/VERSION", "packageextractsize", *args ? "0" : "200000");
        RunResult r = app.Run(*args ? std::vector<std::string>{args} : std::vector<std::string>{});
        EXPECT_EQ(0, r.status) << r.LogText();
        EXPECT_TRUE(app.Exists(*args ? "/volume1/VemoUpgrade.tar" : "/volume1/VemoUpgrade.tar.gz"));
        EXPECT_EQ("package", app.ReadFile("/volume1/VemoUpgradePackages/base.spk"));
        EXPECT_FALSE(app.Exists("/tmp/pwned"));
        EXPECT_FALSE(app.Exists("/tmp/pwned2"));
    }
}

} // namespace
