// Whole runs of the real program that fail or are stopped where the
// appliance's data is at stake: the factory partition, the BIOS, a full
// volume or factory partition, the archive that an earlier run moved, two
// runs at once, pipes planted in the patch, a program folder whose name does
// not fit, manifest lines of files whose names hold another's.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/statvfs.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fixture/patch_fixture.h"
#include "fixture/sandbox_test.h"
#include "sandbox.h"
#include "tests/support/free_blocks.h"

using patch_fixture::ApplianceSpec;
using patch_fixture::Patch;
using patch_fixture::PatchSpec;
using patch_fixture::UpgradeAppliance;
using sandbox::RunResult;

namespace {

std::string Final(sandbox::Appliance &app)
{
    return app.TryReadFile("/tmp/update.progress").value_or("").substr(0, 6);
}

// Fills a disk's file system up to `leftKiB` free with files in "/filler".
void FillDisk(sandbox::Appliance &app, const std::string &dev, unsigned long leftKiB)
{
    std::string host = app.MountDisk(dev);
    struct statvfs st;
    ASSERT_EQ(0, statvfs(host.c_str(), &st));
    vemotest::BlockFiller filler(host + "/filler", static_cast<unsigned>(st.f_frsize));
    ASSERT_EQ("", filler.FillTo(static_cast<long long>(leftKiB * 1024 / st.f_frsize)));
    app.UnmountDisk(dev);
}

class RunSafety : public sandbox::SandboxTest {
  protected:
    // Boot partition, factory loader and (when given) the archive as before
    // the run.
    static void ExpectAsBefore(UpgradeAppliance &a, const RunResult &r)
    {
        EXPECT_EQ("", a.BootHoldsOld()) << r.LogText();
        EXPECT_TRUE(a.Factory("EFI/boot/VemoBootLoader.efi") == a.Old().loader)
            << "the loader that booted before is gone";
        EXPECT_FALSE(a.Factory("EFI/boot/VemoBootLoader.efi.new").has_value());
        EXPECT_EQ(nullptr, r.MountAt("/tmp/bootmnt"));
        EXPECT_EQ("0", a.App().Kernel("vemo_install_flag").value_or("?"));
    }

    static void ExpectNew(UpgradeAppliance &a, const Patch &patch, const RunResult &r)
    {
        EXPECT_EQ(0, r.status) << r.LogText();
        EXPECT_EQ("", a.BootCheck());
        for (const auto &[name, content] : patch.images) {
            EXPECT_TRUE(a.Boot(name) == content) << name;
        }
        EXPECT_TRUE(a.Factory("EFI/boot/VemoBootLoader.efi") == patch.loader);
        EXPECT_FALSE(a.Factory("EFI/boot/VemoBootLoader.efi.old").has_value())
            << "kept after success";
    }
};

// The factory partition or the BIOS fails: 21 with "P:-21", the images and
// the loader of before, and no restore of an image that was never there
// reported as a failure.
TEST_F(RunSafety, FactoryOrBiosFailsRollsBackImagesAndLoader)
{
    struct Row {
        const char *name;
        void (*breakIt)(UpgradeAppliance &a);
    };
    const Row rows[] = {
        {"factory partition full: the new loader fits not even in the old one's place",
         [](UpgradeAppliance &a) { FillDisk(a.App(), "/dev/vemoboot1", 0); }},
        {"factory loader never verifies",
         [](UpgradeAppliance &a) {
             flash_fixture::CksumLie(a.App(), "/tmp/bootmnt/EFI/boot//VemoBootLoader.efi", 100);
         }},
        {"BIOS",
         [](UpgradeAppliance &a) { a.App().WriteFile(a.App().PatchDir() + "/bios.ROM", "rom\n"); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        PatchSpec spec;
        spec.vender = true; // an image the boot partition never held
        UpgradeAppliance a;
        Patch patch = patch_fixture::BuildPatch(a.App(), spec);
        row.breakIt(a);
        RunResult r = a.App().Run({});
        EXPECT_EQ(21, r.status) << r.LogText();
        EXPECT_EQ("P:-21:", Final(a.App()));
        ExpectAsBefore(a, r);
        EXPECT_FALSE(a.Boot("vendor").has_value());
        EXPECT_TRUE(r.LogContaining("Restore [").empty()) << r.LogText();
        EXPECT_FALSE(r.Logged("fail to rollback flash (restore)"));
        EXPECT_TRUE(a.App().Exists(a.App().PatchDir() + "/hda1.tgz"));
    }
}

// The factory step fails first, then succeeds in the same run: the loader
// replaced is not kept after the run's good end.
TEST_F(RunSafety, LoaderWrittenUnderATemporaryNameAndNothingKeptAfterSuccess)
{
    UpgradeAppliance a;
    Patch patch = patch_fixture::BuildPatch(a.App());
    flash_fixture::CksumLie(a.App(), "/tmp/bootmnt/EFI/boot//VemoBootLoader.efi", 1);
    RunResult r = a.App().Run({});
    ExpectNew(a, patch, r);
    EXPECT_TRUE(r.Logged("failed to verify images, retry 0")) << r.LogText();
    EXPECT_FALSE(a.Factory("GRUB_VER.old").has_value());
}

// Set-up failures write nothing: a patch without "grub_cksum.vemo" (19), a
// backup that cannot be made (15): a full volume, a file where the backup
// folder goes.
TEST_F(RunSafety, SetUpAndBackupFailuresWriteNothing)
{
    struct Row {
        const char *name;
        void (*breakIt)(UpgradeAppliance &a);
        int code;
    };
    const Row rows[] = {
        {"no grub_cksum.vemo",
         [](UpgradeAppliance &a) { a.App().Remove(a.App().PatchDir() + "/grub_cksum.vemo"); }, 19},
        {"a pipe as zImage",
         [](UpgradeAppliance &a) {
             a.App().Remove(a.App().PatchDir() + "/zImage");
             a.App().RunCommand({"/usr/bin/mkfifo", a.App().PatchDir() + "/zImage"});
         },
         19},
        {"volume full",
         [](UpgradeAppliance &a) {
             sandbox::Appliance &app = a.App();
             struct statvfs st;
             ASSERT_EQ(0, statvfs((app.Root() + "/volume1").c_str(), &st));
             unsigned long long freeB = static_cast<unsigned long long>(st.f_bavail) * st.f_frsize;
             app.WriteFile("/volume1/filler", std::string(freeB - (8 << 10), 'f'));
         },
         15},
        {"a file named vemob@ckup",
         [](UpgradeAppliance &a) { a.App().WriteFile("/volume1/vemob@ckup", "mine\n"); }, 15},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        UpgradeAppliance a;
        patch_fixture::BuildPatch(a.App());
        row.breakIt(a);
        RunResult r = a.App().Run({});
        EXPECT_EQ(row.code, r.status) << r.LogText();
        ExpectAsBefore(a, r);
        if (row.code == 15) {
            EXPECT_TRUE(r.Logged("fail to create vemob@ckup.") ||
                        !r.LogContaining("fail to backup images.").empty())
                << r.LogText();
            std::optional<std::string> mine = a.App().TryReadFile("/volume1/vemob@ckup");
            if (std::string(row.name) == "a file named vemob@ckup") {
                EXPECT_EQ("mine\n", mine.value_or("<gone>"));
            } else {
                // What the failed copy wrote is gone, and no backup is complete.
                for (const char *name : {"zImage", "rd.gz", "grub_cksum.vemo", "checksum.vemo"}) {
                    auto copy = a.App().TryReadFile(std::string("/volume1/vemob@ckup/") + name);
                    EXPECT_TRUE(!copy || copy == a.Boot(name)) << name << " is cut";
                }
                EXPECT_FALSE(a.App().Exists("/volume1/vemob@ckup/.complete"));
            }
        }
    }
}

// The archive that a run moved into the volume is the only copy: a later
// failing run puts it back into the patch, a later good run uses it.
TEST_F(RunSafety, MovedArchiveIsNeverLost)
{
    struct Row {
        const char *name;
        bool killAfterMove; // else the first run succeeds
    };
    for (const Row &row : {Row{"killed after the move", true}, Row{"a good run first", false}}) {
        SCOPED_TRACE(row.name);
        ApplianceSpec small; // no room to unpack: the archive is moved
        small.volumeMiB = 16;
        UpgradeAppliance a(small);
        sandbox::Appliance &app = a.App();
        Patch patch = patch_fixture::BuildPatch(app);
        std::string packed = app.ReadFile(app.PatchDir() + "/hda1.tgz");
        sandbox::RunOptions first;
        if (row.killAfterMove) {
            // Killed at C 70 (the eleventh record, after A 10, the flash
            // stage's eight and C 0): moved, its manifest line written.
            first.killAtReleasePath = "/tmp/update.progress";
            first.killAtRelease = 11;
        }
        RunResult r1 = app.Run({}, first);
        if (row.killAfterMove) {
            ASSERT_EQ(SIGKILL, r1.signal) << r1.LogText();
            ASSERT_EQ("C:70", Final(app).substr(0, 4)) << r1.LogText();
        } else {
            ASSERT_EQ(0, r1.status) << r1.LogText();
        }
        ASSERT_FALSE(app.Exists(app.PatchDir() + "/hda1.tgz"));
        ASSERT_TRUE(a.Volume("VemoUpgrade.tar.gz") == packed);

        app.WriteFile(app.PatchDir() + "/bios.ROM", "rom\n");
        RunResult r2 = app.Run({});
        EXPECT_EQ(21, r2.status) << r2.LogText();
        EXPECT_EQ(packed, app.TryReadFile(app.PatchDir() + "/hda1.tgz").value_or("<lost>"));
        EXPECT_FALSE(a.Volume("VemoUpgrade.tar.gz").has_value());
        if (row.killAfterMove) {
            ExpectAsBefore(a, r2);
        }
        app.Remove(app.PatchDir() + "/bios.ROM");

        // Moved again, then a run of the same patch that finds only the
        // volume's copy: it is the archive, and the run succeeds.
        ASSERT_EQ(0, app.Run({}).status);
        app.Remove("/volume1/checksum.vemo");
        RunResult r3 = app.Run({});
        ExpectNew(a, patch, r3);
        EXPECT_TRUE(a.Volume("VemoUpgrade.tar.gz") == packed);
        EXPECT_NE(std::string::npos,
                  a.Volume("checksum.vemo").value_or("").find(" VemoUpgrade.tar.gz "));
    }
}

// A run killed while it holds the boot partition leaves it mounted; the next
// run unmounts it and succeeds.
TEST_F(RunSafety, StaleBootMountOfAKilledRunIsReleased)
{
    UpgradeAppliance a;
    Patch patch = patch_fixture::BuildPatch(a.App());
    sandbox::RunOptions kept;
    kept.keepMounts = true;
    kept.killAtReleasePath = "/tmp/update.progress";
    kept.killAtRelease = 3; // P 10: the boot partition is mounted
    RunResult killed = a.App().Run({}, kept);
    ASSERT_EQ(SIGKILL, killed.signal);
    ASSERT_NE(nullptr, killed.MountAt("/tmp/bootmnt"));
    kept.killAtRelease = 0;
    RunResult r = a.App().Run({}, kept);
    EXPECT_FALSE(r.LogContaining("/tmp/bootmnt is still mounted by a stopped run").empty())
        << r.LogText();
    ExpectNew(a, patch, r);
    EXPECT_EQ(nullptr, r.MountAt("/tmp/bootmnt"));
}

// Two runs started together: one runs, the other ends at once with 4 and
// touches nothing.
TEST_F(RunSafety, OneRunAtATime)
{
    UpgradeAppliance a;
    Patch patch = patch_fixture::BuildPatch(a.App());
    sandbox::Process first = a.App().Start({});
    sandbox::Process second = a.App().Start({});
    RunResult r1 = first.Wait();
    RunResult r2 = second.Wait();
    const RunResult &busy = r1.status == 4 ? r1 : r2;
    const RunResult &ran = r1.status == 4 ? r2 : r1;
    EXPECT_EQ(4, busy.status) << busy.LogText();
    EXPECT_EQ(0, ran.status) << ran.LogText();
    EXPECT_FALSE(busy.LogContaining("another upgrade run holds /run/updater.lock").empty());
    EXPECT_TRUE(busy.LogContaining("Start flash update").empty());
    ExpectNew(a, patch, ran);
}

// A pipe planted in the patch ends the run without a hang, and the run lock
// and the boot lock are free afterwards.
TEST_F(RunSafety, PipesInThePatchEndTheRun)
{
    struct Row {
        const char *name;
        int code;
    };
    for (const Row &row : {Row{"checksum.vemo", 16}, Row{"hda1.tgz", 26}}) {
        SCOPED_TRACE(row.name);
        UpgradeAppliance a;
        sandbox::Appliance &app = a.App();
        Patch patch = patch_fixture::BuildPatch(app);
        std::string path = app.PatchDir() + "/" + row.name;
        std::string content = app.ReadFile(path);
        app.Remove(path);
        app.RunCommand({"/usr/bin/mkfifo", path});
        RunResult r = app.Run({});
        EXPECT_EQ(row.code, r.status) << r.LogText();
        ExpectAsBefore(a, r);
        app.Remove(path);
        app.WriteFile(path, content);
        ExpectNew(a, patch, app.Run({}));
    }
}

// A program folder whose name does not fit the updater's buffer is refused,
// never cut.
TEST_F(RunSafety, ProgramFolderNameTooLongIsRefused)
{
    UpgradeAppliance a;
    sandbox::Appliance &app = a.App();
    std::string dir = "/volume1/" + std::string(200, 'p') + "/" + std::string(60, 'q');
    app.SetPatchDir(dir);
    patch_fixture::BuildPatch(app);
    RunResult r = app.Run({});
    EXPECT_EQ(3, r.status) << r.LogText();
    EXPECT_TRUE(r.Logged("the updater folder name is longer than 255 characters")) << r.LogText();
    EXPECT_EQ("", a.BootHoldsOld());
}

// Manifest lines are those whose name is the file's: "updater" does not
// take "updater_manutil", "rd.gz" not "xrd.gz", "zImage" not "zImage.sig".
TEST_F(RunSafety, ManifestLinesByTheirNameField)
{
    UpgradeAppliance a;
    sandbox::Appliance &app = a.App();
    PatchSpec spec;
    spec.extra = {{"updater_manutil", "tool\n"},
                  {"xrd.gz", "other ramdisk\n"},
                  {"zImage.sig", "signature\n"}};
    Patch patch = patch_fixture::BuildPatch(app, spec);
    RunResult r = app.Run({});
    ExpectNew(a, patch, r);
    EXPECT_EQ(patch_fixture::Manifest(patch.images), a.Boot("checksum.vemo").value_or(""));

    // The migration copy on the system partition passes the recovery check.
    std::optional<std::string> list = a.System(".vemo/patch/checksum.vemo");
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(std::string::npos, list->find(" updater_manutil ")) << *list;
    app.WriteFile("/X/.vemo/patch/checksum.vemo", *list);
    for (const auto &[name, content] : patch.files) {
        std::optional<std::string> copied = a.System(".vemo/patch/" + name);
        if (copied) {
            app.WriteFile("/X/.vemo/patch/" + name, *copied);
        }
    }
    RunResult check = app.Run({"-a", "/X"});
    EXPECT_EQ(0, check.status) << check.LogText();
}

} // namespace

namespace {

// A group update whose patch holds ".update_vemoboot1" also puts its kernel,
// ramdisk and "grub.conf" onto the factory partition.
TEST_F(RunSafety, GroupCopyOntoTheFactoryPartition)
{
    UpgradeAppliance a;
    PatchSpec spec;
    spec.extra = {{".update_vemoboot1", ""}, {"grub.conf", "menuentry vemo {}\n"}};
    Patch patch = patch_fixture::BuildPatch(a.App(), spec);
    RunResult r = a.App().Run({"-g"});
    EXPECT_EQ(0, r.status) << r.LogText();
    EXPECT_TRUE(a.Factory("zImage") == patch_fixture::Find(patch.images, "zImage"));
    EXPECT_TRUE(a.Factory("rd.gz") == patch_fixture::Find(patch.images, "rd.gz"));
    EXPECT_EQ("menuentry vemo {}\n", a.Factory("EFI/boot/grub.conf").value_or("<none>"));
    EXPECT_EQ(nullptr, r.MountAt("/tmp/bootmnt"));
}

} // namespace
