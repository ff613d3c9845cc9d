// Whole upgrade runs of the real program against a simulated appliance
// with a complete patch: boot partition, factory partition, system
// partition and volume. Success and its variants, the analysis refusals,
// the rollbacks, a run killed in the middle of the install, and names that
// hold shell metacharacters.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "fixture/patch_fixture.h"
#include "fixture/sandbox_test.h"
#include "sandbox.h"

using patch_fixture::ApplianceSpec;
using patch_fixture::Patch;
using patch_fixture::PatchSpec;
using patch_fixture::UpgradeAppliance;
using sandbox::RunResult;
using Records = std::vector<std::string>;

namespace {

const char kCongratulations[] =
    "Congratulations!! The update has been completed!! Do configupdate when next bootup.";
const char *const kUpgradeFiles[] = {
    "VemoUpgrade.tar",        "VemoUpgrade.tar.gz",           "VemoUpgradePackages",
    "VemoUpgradeIndexdb.txz", "VemoUpgradeVemohdpackImg.txz", "sas_fw_upgrade_tool"};

std::string Final(sandbox::Appliance &app)
{
    auto rec = sandbox::ParseProgress(app.TryReadFile("/tmp/update.progress").value_or(""));
    return rec ? std::string(1, rec->first) + ":" + std::to_string(rec->second) : "<none>";
}

std::string Join(const Records &records)
{
    std::string out;
    for (const std::string &r : records) {
        out += r + " ";
    }
    return out;
}

// The records of a successful boot-partition flash stage with `installs`
// install attempts.
Records FlashRecords(int installs = 1)
{
    Records out = {"A:10", "P:0", "P:10", "P:30", "P:40"};
    for (int i = 0; i < installs; i++) {
        out.push_back("P:60");
    }
    out.insert(out.end(), {"P:70", "P:80", "P:100"});
    return out;
}

// The copy stage's records from C 0 on: "" when they are C 0, unpack
// records that never go down and stay at or below 70, C 70 (when the
// archive step ran), C 100, then the final stage letter with 0 twice.
std::string CopyRecordsProblem(const Records &records, size_t from, bool archive,
                               const std::string &done)
{
    if (records.size() <= from || records[from] != "C:0") {
        return "no C:0 at " + std::to_string(from);
    }
    size_t i = from + 1;
    int last = 0;
    while (archive && i < records.size() && records[i] != "C:70" && records[i][0] == 'C') {
        int value = std::stoi(records[i].substr(2));
        if (value < last || value > 70) {
            return "unpack record " + records[i] + " after C:" + std::to_string(last);
        }
        last = value;
        i++;
    }
    Records tail(records.begin() + static_cast<long>(i), records.end());
    Records want = archive ? Records{"C:70", "C:100", done, done} : Records{"C:100", done, done};
    return tail == want ? "" : "tail " + Join(tail);
}

class WholeRun : public sandbox::SandboxTest {
  protected:
    // The volume holds none of the upgrade files.
    static void ExpectNoUpgradeFiles(UpgradeAppliance &a)
    {
        for (const char *name : kUpgradeFiles) {
            EXPECT_FALSE(a.App().Exists(a.Spec().volume + "/" + name)) << name;
        }
    }

    // The boot partition holds the patch's images and the manifest made of
    // their lines, and verifies.
    static void ExpectNewBoot(UpgradeAppliance &a, const Patch &patch, bool newManifest = true)
    {
        for (const auto &[name, content] : patch.images) {
            EXPECT_TRUE(a.Boot(name) == content) << name << " is not the patch's image";
        }
        EXPECT_EQ(newManifest ? patch_fixture::Manifest(patch.images) : a.Old().bootManifest,
                  a.Boot("checksum.vemo").value_or("<none>"));
        if (newManifest) {
            EXPECT_EQ("", a.BootCheck());
        }
        for (const char *removed : {"i211Tools.tgz", "hda1.tgz", "updater", "VERSION"}) {
            EXPECT_FALSE(a.Boot(removed).has_value()) << removed;
        }
    }

    static void ExpectFailureLogged(UpgradeAppliance &a, int code)
    {
        std::string log = a.App().TryReadFile("/var/log/vemoupdate.log").value_or("");
        EXPECT_NE(std::string::npos, log.find("\tFailed to accomplish the update! (errno = " +
                                              std::to_string(code) + ")\n"))
            << log;
        EXPECT_EQ(std::string::npos, log.find(kCongratulations));
    }
};

// Successful runs: the records, the boot and factory partitions, the
// volume's upgrade files, the migration copy on the system partition.
TEST_F(WholeRun, SuccessVariants)
{
    enum Archive {
        kUnpacked,
        kMoved,
        kNone
    };
    struct Row {
        const char *name;
        std::vector<std::string> args;
        unsigned volumeMiB;
        Archive archive;
        bool migration;   // the patch is copied onto the system partition
        bool newManifest; // the boot partition's manifest is rebuilt (and verified)
        const char *done; // the final record
    };
    const Row rows[] = {
        {"plain run: room to unpack", {}, 64, kUnpacked, true, true, "R:0"},
        {"-s", {"-s"}, 64, kUnpacked, true, true, "S:0"},
        {"no room to unpack: moved", {}, 16, kMoved, true, true, "R:0"},
        {"-x unpacks all the same", {"-x"}, 16, kUnpacked, true, true, "R:0"},
        {"small update", {"-r", "/volume1"}, 64, kNone, false, false, "R:0"},
        {"small update with -i", {"-r", "/volume1", "-i"}, 64, kNone, true, false, "R:0"},
        {"group update", {"-g"}, 64, kNone, false, true, "R:0"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ApplianceSpec spec;
        spec.volumeMiB = row.volumeMiB;
        UpgradeAppliance a(spec);
        sandbox::Appliance &app = a.App();
        Patch patch = patch_fixture::BuildPatch(app);
        std::string packed = app.ReadFile(app.PatchDir() + "/hda1.tgz");

        RunResult r = app.Run(row.args);
        ASSERT_EQ(0, r.status) << r.LogText();
        EXPECT_EQ(row.done, Final(app));
        Records records = r.ProgressRecords();
        Records flash = FlashRecords();
        ASSERT_GE(records.size(), flash.size()) << Join(records);
        EXPECT_EQ(flash,
                  Records(records.begin(), records.begin() + static_cast<long>(flash.size())))
            << Join(records);
        EXPECT_EQ("", CopyRecordsProblem(records, flash.size(), row.archive != kNone, row.done))
            << Join(records);
        EXPECT_NE(std::string::npos,
                  app.ReadFile("/var/log/vemoupdate.log").find(kCongratulations));
        EXPECT_TRUE(r.Logged(kCongratulations));

        ExpectNewBoot(a, patch, row.newManifest);
        EXPECT_TRUE(a.Factory("EFI/boot/VemoBootLoader.efi") == patch.loader);
        EXPECT_EQ("GRUB_VERSION=\"4\"\n", a.Factory("GRUB_VER").value_or("<none>"));
        EXPECT_FALSE(app.Exists("/volume1/vemob@ckup"));
        EXPECT_EQ(nullptr, r.MountAt("/tmp/bootmnt"));
        EXPECT_EQ(nullptr, r.MountAt("/tmpRoot"));

        auto volumeFile = [&](const std::string &name) { return a.Volume(name); };
        switch (row.archive) {
            case kUnpacked:
                EXPECT_TRUE(a.Volume("VemoUpgrade.tar") == app.ReadFile(patch.archiveTar));
                EXPECT_FALSE(app.Exists("/volume1/VemoUpgrade.tar.gz"));
                break;
            case kMoved:
                EXPECT_TRUE(a.Volume("VemoUpgrade.tar.gz") == packed);
                EXPECT_FALSE(app.Exists("/volume1/VemoUpgrade.tar"));
                EXPECT_FALSE(app.Exists(app.PatchDir() + "/hda1.tgz"));
                break;
            case kNone:
                ExpectNoUpgradeFiles(a);
                EXPECT_TRUE(app.Exists(app.PatchDir() + "/hda1.tgz"));
                break;
        }
        if (row.archive != kNone) {
            std::string manifest = a.Volume("checksum.vemo").value_or("");
            EXPECT_EQ(1, std::count(manifest.begin(), manifest.end(), '\n')) << manifest;
            EXPECT_EQ("", patch_fixture::CheckManifest(manifest, volumeFile)) << manifest;
            EXPECT_TRUE(a.Volume("VemoUpgradePackages/Storage.spk").has_value());
            EXPECT_TRUE(a.Volume("VemoUpgradeIndexdb.txz") ==
                        patch_fixture::Find(patch.files, "indexdb.txz"));
            EXPECT_TRUE(a.Volume("VemoUpgradeVemohdpackImg.txz") ==
                        patch_fixture::Find(patch.files, "vemohdpack_img.txz"));
        }

        // The migration copy is a recovery patch that verifies.
        std::optional<std::string> copied = a.System(".vemo/patch/checksum.vemo");
        EXPECT_EQ(row.migration, copied.has_value());
        if (row.migration && copied) {
            EXPECT_EQ("", patch_fixture::CheckManifest(*copied, [&](const std::string &name) {
                          return a.System(".vemo/patch/" + name);
                      }));
            EXPECT_TRUE(a.System(".vemo/patch/zImage") ==
                        patch_fixture::Find(patch.files, "zImage"));
            EXPECT_FALSE(a.System(".vemo/patch/hda1.tgz").has_value());
        }
    }
}

// With "noflashupdate" the boot partitions stay as they were; the copy
// stage still runs, and its C 0 is the first record.
TEST_F(WholeRun, NoFlashUpdateLeavesTheBootPartitions)
{
    UpgradeAppliance a;
    sandbox::Appliance &app = a.App();
    Patch patch = patch_fixture::BuildPatch(app);
    app.WriteFile(app.PatchDir() + "/noflashupdate", "");
    RunResult r = app.Run({});
    ASSERT_EQ(0, r.status) << r.LogText();
    Records records = r.ProgressRecords();
    EXPECT_EQ("", CopyRecordsProblem(records, 0, true, "R:0")) << Join(records);
    EXPECT_EQ("", a.BootHoldsOld());
    EXPECT_TRUE(a.Boot("i211Tools.tgz").has_value());
    EXPECT_TRUE(a.Factory("EFI/boot/VemoBootLoader.efi") == a.Old().loader);
    EXPECT_TRUE(a.Volume("VemoUpgrade.tar") == app.ReadFile(patch.archiveTar));
}

// Each refusal of the analysis: its exit code and final record, the
// message for the user, and nothing written anywhere.
TEST_F(WholeRun, AnalysisRefusals)
{
    using Setup = std::function<void(UpgradeAppliance &)>;
    struct Row {
        const char *name;
        Setup setup;
        std::vector<std::string> args;
        int code;
        const char *message; // "extramsg" of the message file, "" for none
        ApplianceSpec spec = {};
    };
    auto patchKey = [](const char *key, std::optional<std::string> value) {
        return [=](UpgradeAppliance &a) {
            a.App().SetKey(a.App().PatchDir() + "/VERSION", key, value);
        };
    };
    auto installedKey = [](const char *key, std::optional<std::string> value) {
        return [=](UpgradeAppliance &a) { a.App().SetKey("/etc.defaults/VERSION", key, value); };
    };
    ApplianceSpec smallSystem;
    smallSystem.systemMiB = 12; // less than the archive's 4 MiB plus the 10 MiB headroom
    ApplianceSpec blankSystem;
    blankSystem.systemFsType = "";
    const Row rows[] = {
        {"patch VERSION empty",
         [](UpgradeAppliance &a) { a.App().WriteFile(a.App().PatchDir() + "/VERSION", ""); },
         {},
         7,
         ""},
        {"patch without unique", patchKey("unique", std::nullopt), {}, 9, ""},
        {"patch build not newer", patchKey("buildnumber", "42218"), {}, 10, ""},
        {"patch for another model", patchKey("unique", "vemo_x86_64_vs600"), {}, 12, ""},
        {"patch major version 1", patchKey("majorversion", "1"), {}, 13, ""},
        {"installed build unreadable", installedKey("buildnumber", std::nullopt), {}, 6, ""},
        {"installed model unreadable",
         [](UpgradeAppliance &a) { a.App().SetInfo("unique", std::nullopt); },
         {},
         8,
         ""},
        {"installed 6.2-7320",
         [](UpgradeAppliance &a) {
             a.App().SetKey("/etc.defaults/VERSION", "majorversion", "6");
             a.App().SetKey("/etc.defaults/VERSION", "minorversion", "2");
             a.App().SetKey("/etc.defaults/VERSION", "buildnumber", "7320");
         },
         {},
         20,
         "Please upgrade to VXR 6.0-7321 first."},
        {"system partition too small",
         [](UpgradeAppliance &) {},
         {},
         16,
         "System volume is insufficient to extract upgrade patch, please backup all files and "
         "restore to "
         "factory default.",
         smallSystem},
        {"installer ramdisk, build 7277, volume too small for the packages",
         [](UpgradeAppliance &a) {
             a.App().SetInstalled(false);
             a.App().SetKey("/etc.defaults/VERSION", "buildnumber", "7277");
             a.App().SetKey(a.App().PatchDir() + "/VERSION", "packageextractsize", "102400");
         },
         {},
         16,
         "Insufficient capacity for update. Please make sure the volume has at least 201.00 MB "
         "available."},
        {"installer ramdisk, system partition not mountable",
         [](UpgradeAppliance &a) { a.App().SetInstalled(false); },
         {},
         5,
         "",
         blankSystem},
        {"small update for another model",
         patchKey("unique", "vemo_x86_64_vs600"),
         {"-r", "/volume1"},
         12,
         ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        UpgradeAppliance a(row.spec);
        sandbox::Appliance &app = a.App();
        patch_fixture::BuildPatch(app);
        row.setup(a);
        RunResult r = app.Run(row.args);
        EXPECT_EQ(row.code, r.status) << r.LogText();
        EXPECT_EQ((Records{"A:-" + std::to_string(row.code)}), r.ProgressRecords());
        EXPECT_EQ(row.message, app.GetKey("/tmp/update.message", "extramsg").value_or(""));
        ExpectFailureLogged(a, row.code);
        EXPECT_EQ("", a.BootHoldsOld());
        ExpectNoUpgradeFiles(a);
        EXPECT_TRUE(app.Exists(app.PatchDir() + "/hda1.tgz"));
        EXPECT_FALSE(a.System(".vemo/patch").has_value());
        EXPECT_EQ(nullptr, r.MountAt("/tmpRoot"));
    }
}

// A failure after the flash stage, and what it must leave: the old images
// back byte for byte, no upgrade file and no backup folder in the volume,
// a patch that can run again.
struct RollbackRow {
    using Setup = std::function<void(UpgradeAppliance &)>;
    const char *name;
    ApplianceSpec spec;
    Setup setup;  // after the patch is built
    Setup repair; // before the second run; none: no second run
    int code;     // 0: no failure (a failed migration copy counts on a dual-head system only)
};

class Rollback : public WholeRun {
  protected:
    void Check(const RollbackRow &row)
    {
        SCOPED_TRACE(row.name);
        UpgradeAppliance a(row.spec);
        sandbox::Appliance &app = a.App();
        Patch patch = patch_fixture::BuildPatch(app);
        row.setup(a);
        RunResult r = app.Run({});
        EXPECT_EQ(row.code, r.status) << r.LogText();
        if (row.code == 0) {
            EXPECT_TRUE(r.Logged("fail to back up image to /tmpRoot/.vemo/patch")) << r.LogText();
            ExpectNewBoot(a, patch);
            return;
        }
        Records records = r.ProgressRecords();
        ASSERT_FALSE(records.empty());
        EXPECT_EQ("C:-" + std::to_string(row.code), records.back()) << Join(records);
        EXPECT_EQ("", a.BootHoldsOld());
        EXPECT_TRUE(a.Factory("EFI/boot/VemoBootLoader.efi") == a.Old().loader)
            << "the loader that booted before is back";
        ExpectNoUpgradeFiles(a);
        EXPECT_FALSE(app.Exists("/volume1/vemob@ckup"));
        EXPECT_TRUE(app.Exists(app.PatchDir() + "/hda1.tgz")) << "the patch lost its archive";
        ExpectFailureLogged(a, row.code);
        EXPECT_EQ(nullptr, r.MountAt("/tmp/bootmnt"));
        EXPECT_EQ(nullptr, r.MountAt("/tmpRoot"));
        if (!row.repair) {
            return;
        }
        row.repair(a);
        RunResult again = app.Run({});
        EXPECT_EQ(0, again.status) << again.LogText();
        ExpectNewBoot(a, patch);
        EXPECT_EQ("R:0", Final(app));
    }
};

TEST_F(Rollback, MigrationCopyFailsOnADualHeadSystem)
{
    ApplianceSpec fullSystem;
    fullSystem.systemMiB = 24;
    fullSystem.systemFiles = {{"/filler", std::string(20 << 20, 'f')}};
    fullSystem.dualHead = true;
    ApplianceSpec fullSystemSingle = fullSystem;
    fullSystemSingle.dualHead = false;
    ApplianceSpec dualHead;
    dualHead.dualHead = true;
    auto nothing = [](UpgradeAppliance &) {};
    auto unlisted = [](UpgradeAppliance &a) {
        a.App().WriteFile(a.App().PatchDir() + "/notes.txt", "no line\n");
    };
    auto listed = [](UpgradeAppliance &a) { a.App().Remove(a.App().PatchDir() + "/notes.txt"); };
    const RollbackRow rows[] = {
        {"system partition full", fullSystem, nothing, nullptr, 61},
        {"a patch file without a manifest line", dualHead, unlisted, listed, 61},
        {"system partition full, single-head: the run goes on", fullSystemSingle, nothing, nullptr,
         0},
    };
    for (const RollbackRow &row : rows) {
        Check(row);
    }
}

TEST_F(Rollback, ArchiveFails)
{
    auto keep = [](UpgradeAppliance &a) {
        a.App().WriteFile("/.fixture/hda1.tgz", a.App().ReadFile(a.App().PatchDir() + "/hda1.tgz"));
    };
    auto truncate = [=](UpgradeAppliance &a) {
        keep(a);
        std::string packed = a.App().ReadFile("/.fixture/hda1.tgz");
        a.App().WriteFile(a.App().PatchDir() + "/hda1.tgz", packed.substr(0, packed.size() / 2));
    };
    auto notXz = [=](UpgradeAppliance &a) {
        keep(a);
        a.App().WriteFile(a.App().PatchDir() + "/hda1.tgz", std::string(1 << 20, 'x'));
    };
    auto restore = [](UpgradeAppliance &a) {
        a.App().WriteFile(a.App().PatchDir() + "/hda1.tgz", a.App().ReadFile("/.fixture/hda1.tgz"));
    };
    // The checksum tool fails on the volume's archive (after it was moved).
    auto cksumFails = [](UpgradeAppliance &a) {
        a.App().WriteFile("/usr/libexec/cksum.real", a.App().ReadFile("/usr/bin/cksum"), 0755);
        a.App().WriteFile("/usr/bin/cksum",
                          "#!/bin/sh\ncase \"$3\" in VemoUpgrade.tar*) exit 1;; esac\n"
                          "exec /usr/libexec/cksum.real \"$@\"\n",
                          0755);
    };
    auto cksumWorks = [](UpgradeAppliance &a) {
        a.App().WriteFile("/usr/bin/cksum", a.App().ReadFile("/usr/libexec/cksum.real"), 0755);
    };
    ApplianceSpec smallVolume; // no room to unpack: the archive is moved
    smallVolume.volumeMiB = 16;
    const RollbackRow rows[] = {
        {"archive truncated", {}, truncate, restore, 26},
        {"archive not xz data", {}, notXz, restore, 26},
        {"archive moved, its checksum fails", smallVolume, cksumFails, cksumWorks, 26},
    };
    for (const RollbackRow &row : rows) {
        Check(row);
    }
}

// A run killed with SIGKILL while it writes the boot images: the next run
// with the same patch gets the boot lock, ends with 0 and the boot
// partition verifies.
TEST_F(WholeRun, KilledDuringTheInstallThenRunAgain)
{
    for (const char *killAt : {"P:40", "P:60"}) {
        SCOPED_TRACE(killAt);
        UpgradeAppliance a;
        sandbox::Appliance &app = a.App();
        Patch patch = patch_fixture::BuildPatch(app);
        sandbox::Process run = app.Start({});
        std::string seen;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (run.Running() && std::chrono::steady_clock::now() < deadline) {
            seen = Final(app);
            if (seen == killAt) {
                run.Kill(SIGKILL);
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        RunResult killed = run.Wait();
        ASSERT_EQ(SIGKILL, killed.signal) << "last record " << seen << "\n" << killed.LogText();

        RunResult r = app.Run({});
        ASSERT_EQ(0, r.status) << r.LogText();
        EXPECT_EQ("R:0", Final(app));
        ExpectNewBoot(a, patch);
        EXPECT_TRUE(a.Volume("VemoUpgrade.tar") == app.ReadFile(patch.archiveTar));
        EXPECT_FALSE(app.Exists("/volume1/vemob@ckup"));
    }
}

// Folder, volume and file names with shell metacharacters: the upgrade
// works with them, a failed one rolls back through them, and nothing in
// them is ever run.
TEST_F(WholeRun, NamesWithShellMetacharacters)
{
    struct Row {
        const char *name;
        std::string volume;
        std::string patchDir;
        bool archiveBroken; // the run fails at the archive and rolls back
        bool refused;       // the volume names no volume: the run ends at once
    };
    const Row rows[] = {
        {"updater folder", "/volume1",
         "/volume1/upd@te it's $(touch /tmp/pwned);`touch /tmp/pwned`", false, false},
        {"updater folder, rollback", "/volume1",
         "/volume1/upd@te it's $(touch /tmp/pwned);`touch /tmp/pwned`", true, false},
        {"volume", "/volume1 '$(touch /tmp/pwned);x", "/volume1 '$(touch /tmp/pwned);x/upd@te",
         false, true},
        {"volume with a double quote", "/vol\"$(touch /tmp/pwned)\"; x",
         "/vol\"$(touch /tmp/pwned)\"; x/p", false, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ApplianceSpec spec;
        spec.volume = row.volume;
        spec.patchDir = row.patchDir;
        UpgradeAppliance a(spec);
        sandbox::Appliance &app = a.App();
        PatchSpec patchSpec;
        // A file name cannot hold a '/': its commands would leave "pwned"
        // in the working folder.
        const std::string notes = "notes $(touch pwned);`touch pwned` 'x'.txt";
        patchSpec.extra = {{notes, "release notes\n"}};
        Patch patch = patch_fixture::BuildPatch(app, patchSpec);
        if (row.archiveBroken) {
            app.WriteFile(app.PatchDir() + "/hda1.tgz", "not xz data\n");
        }
        RunResult r = app.Run({"-v", row.volume});
        EXPECT_EQ(row.refused ? 255 : row.archiveBroken ? 26 : 0, r.status) << r.LogText();
        for (const std::string &evidence : std::vector<std::string>{
                 "/tmp/pwned", "/pwned", app.PatchDir() + "/pwned", row.volume + "/pwned"}) {
            EXPECT_FALSE(app.Exists(evidence)) << evidence << "\n" << r.LogText();
        }
        EXPECT_NE(0, access("/tmp/pwned", F_OK)); // nor on this machine
        if (row.refused) {
            EXPECT_EQ("A:-21", Final(app));
            EXPECT_EQ("", a.BootHoldsOld());
            ExpectNoUpgradeFiles(a);
            continue;
        }
        EXPECT_TRUE(a.System(".vemo/patch/" + notes) == "release notes\n");
        std::optional<std::string> copied = a.System(".vemo/patch/checksum.vemo");
        EXPECT_NE(std::string::npos, copied.value_or("").find(" " + notes + " "));
        EXPECT_FALSE(app.Exists(row.volume + "/vemob@ckup"));
        if (row.archiveBroken) {
            EXPECT_EQ("", a.BootHoldsOld());
            ExpectNoUpgradeFiles(a);
        } else {
            ExpectNewBoot(a, patch);
            EXPECT_TRUE(a.Volume("VemoUpgrade.tar") == app.ReadFile(patch.archiveTar));
        }
    }
}

} // namespace
