// Whole runs on an appliance whose disks fail: writes that fail with EIO,
// writes that the disk acknowledges and drops, and power cuts (from a
// chosen moment every write is lost, then the appliance boots again). A run
// reports success only when the boot partition holds the patch's images
// that match its manifest, the factory partition the new loader and the
// volume the whole upgrade files; a failed or interrupted run leaves the
// images that booted before, and a later run without faults succeeds.
//
// The faults start at a tool call of the program: a stand-in in front of
// the real tool writes to the fault disk's control file "/.fault/ctl"
// before the tool runs ("vemoboot2 eio", "cut", ...). A cut holds the
// program there until the test kills it and boots the appliance again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixture/patch_fixture.h"
#include "fixture/sandbox_test.h"
#include "fixture/trigger_fixture.h"
#include "sandbox.h"
#include "tests/support/files.h"

using patch_fixture::ApplianceSpec;
using patch_fixture::NewBoot;
using patch_fixture::Patch;
using patch_fixture::PatchSpec;
using patch_fixture::UpgradeAppliance;
using patch_fixture::VolumeProblem;
using sandbox::RunResult;
using trigger_fixture::AddTriggers;
using trigger_fixture::Cut;
using trigger_fixture::Fault;
using trigger_fixture::Quick;
using trigger_fixture::RemoveTriggers;
using trigger_fixture::RunThenReboot;
using trigger_fixture::Trigger;

namespace {

const char kCongratulations[] =
    "Congratulations!! The update has been completed!! Do configupdate when next bootup.";

// A write to the faulty disk at node `disk` fails with EIO before the run,
// and its writer is told (the file's fsync fails); then the disk passes
// again. The kernel still holds the error for the first flush of that file
// system. `hostFile` is a host path of a file on the disk.
void WriteErrorBefore(sandbox::Appliance &app, const std::string &disk, const std::string &hostFile)
{
    ASSERT_TRUE(vemotest::WriteSynced(hostFile, "kept\n"));
    app.SetDiskFault(disk, sandbox::DiskFault::kEio);
    EXPECT_FALSE(vemotest::WriteSynced(hostFile, "lost\n"));
    app.SetDiskFault(disk, sandbox::DiskFault::kPass);
}

class StorageFaults : public sandbox::SandboxTest {
  protected:
    static ApplianceSpec Faulty(ApplianceSpec spec = {})
    {
        spec.faultyDisks = true;
        return spec;
    }

    // After any single fault: the complete new set that matches its
    // manifest, or the complete old one; success only with the new set,
    // the new loader and the volume's upgrade files whole.
    static void ExpectSound(UpgradeAppliance &a, const Patch &patch, const RunResult &r)
    {
        bool isNew = NewBoot(a, patch);
        EXPECT_TRUE(isNew || a.BootHoldsOld().empty())
            << "neither set: " << a.BootHoldsOld() << "\n"
            << r.LogText();
        if (r.signal == 0 && r.status == 0) {
            EXPECT_TRUE(isNew) << "success reported without the new images\n" << r.LogText();
            EXPECT_TRUE(a.Factory("EFI/boot/VemoBootLoader.efi") == patch.loader)
                << "success reported without the new loader";
            EXPECT_EQ("", VolumeProblem(a, patch)) << r.LogText();
        }
    }

    // A run with no fault afterwards succeeds with the new set.
    static void ExpectNextRunSucceeds(UpgradeAppliance &a, const Patch &patch)
    {
        RunResult r = RunThenReboot(a.App());
        EXPECT_EQ(0, r.status) << r.LogText();
        ExpectSound(a, patch, r);
    }
};

// Boot images that never reached the disk: every write of the first
// install fails, or the disk drops them. The run must not verify them.
TEST_F(StorageFaults, BootImagesTheDiskDidNotKeepNeverVerify)
{
    struct Row {
        const char *name;
        std::vector<Trigger> triggers;
        int code;
    };
    const Row rows[] = {
        {"EIO through the first install (the restore writes again)",
         {{"cp", "*\" -f zImage /tmp/bootmnt/\"*", Fault("vemoboot2", "eio")},
          {"cp", "*\" -f /volume1/vemob@ckup/\"*", Fault("vemoboot2", "pass")},
          {"after:sync", "*", Fault("vemoboot2", "pass")}},
         16},
        {"dropped from the first install on",
         {{"cp", "*\" -f zImage /tmp/bootmnt/\"*", Fault("vemoboot2", "drop")}},
         21},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        UpgradeAppliance a(Faulty());
        Patch patch = patch_fixture::BuildPatch(a.App());
        AddTriggers(a.App(), row.triggers);
        RunResult r = RunThenReboot(a.App());
        EXPECT_EQ(row.code, r.status) << r.LogText();
        EXPECT_FALSE(r.Logged(kCongratulations));
        ExpectSound(a, patch, r);
        EXPECT_EQ("", a.BootHoldsOld()) << r.LogText();
        ExpectNextRunSucceeds(a, patch);
    }
}

// The boot loader: writes that the factory partition drops do not verify,
// and a cut while the loader's manifest is copied leaves a file system
// that the next run can write.
TEST_F(StorageFaults, FactoryPartitionWritesTheDiskDidNotKeep)
{
    {
        SCOPED_TRACE("dropped from the loader's copy on");
        UpgradeAppliance a(Faulty());
        Patch patch = patch_fixture::BuildPatch(a.App());
        AddTriggers(a.App(), {{"cp", "*\"/EFI/boot/VemoBootLoader.efi.new \"*",
                               Fault("vemoboot1", "drop")}});
        RunResult r = RunThenReboot(a.App());
        EXPECT_EQ(21, r.status) << r.LogText();
        EXPECT_TRUE(r.Logged("failed to verify images, retry 4")) << r.LogText();
        ExpectSound(a, patch, r);
        EXPECT_TRUE(a.Factory("EFI/boot/VemoBootLoader.efi") == a.Old().loader);
        EXPECT_EQ("GRUB_VERSION=\"3\"\n", a.Factory("GRUB_VER").value_or("<none>"));
        ExpectNextRunSucceeds(a, patch);
    }
    {
        SCOPED_TRACE("a cut while the loader's manifest is copied");
        UpgradeAppliance a(Faulty());
        Patch patch = patch_fixture::BuildPatch(a.App());
        AddTriggers(a.App(), {{"cp", "*\"/EFI/boot/checksum.vemo.new \"*", Cut()}});
        RunResult r = RunThenReboot(a.App());
        EXPECT_EQ(SIGKILL, r.signal) << r.LogText();
        ExpectSound(a, patch, r);
        sandbox::Appliance &app = a.App();
        RemoveTriggers(app, "cp");
        RunResult again = RunThenReboot(app);
        EXPECT_EQ(0, again.status) << again.LogText();
        EXPECT_TRUE(again.LogContaining("Failed to update GRUB").empty()) << again.LogText();
        ExpectSound(a, patch, again);
    }
}

// Dual head: a migration copy that the system partition did not keep is
// the failed copy (61, full rollback): its writes fail, or the disk drops
// them and the copy's check against its manifest finds them missing.
TEST_F(StorageFaults, MigrationCopyTheSystemPartitionDidNotKeepFails)
{
    for (const char *mode : {"eio", "drop"}) {
        SCOPED_TRACE(mode);
        ApplianceSpec spec;
        spec.dualHead = true;
        UpgradeAppliance a(Faulty(spec));
        Patch patch = patch_fixture::BuildPatch(a.App());
        AddTriggers(a.App(), {{"cp", "*\" /tmpRoot/.vemo/patch \"*", Fault("md0", mode)}});
        RunResult r = RunThenReboot(a.App());
        EXPECT_EQ(61, r.status) << r.LogText();
        EXPECT_FALSE(r.Logged("successfully backup image for System Migration in path "
                              "(/tmpRoot/.vemo/patch)."))
            << r.LogText();
        ExpectSound(a, patch, r);
        EXPECT_EQ("", a.BootHoldsOld());
        ExpectNextRunSucceeds(a, patch);
    }
}

// A cut at the extras' first move, the archive unpacked (-x): the volume's
// manifest names an archive that its disk holds whole.
TEST_F(StorageFaults, CutAfterTheUnpackKeepsTheArchiveItsManifestNames)
{
    UpgradeAppliance a(Faulty());
    sandbox::Appliance &app = a.App();
    Patch patch = patch_fixture::BuildPatch(app);
    AddTriggers(app, {{"mv", "*\"/packages \"*", Cut()}});
    RunResult r = RunThenReboot(app, {"-x"});
    ASSERT_EQ(SIGKILL, r.signal) << r.LogText();
    std::optional<std::string> manifest = a.Volume("checksum.vemo");
    ASSERT_TRUE(manifest) << r.LogText();
    EXPECT_EQ("", patch_fixture::CheckManifest(
                      *manifest, [&](const std::string &name) { return a.Volume(name); }));
    RemoveTriggers(app, "mv");
    ExpectNextRunSucceeds(a, patch);
}

// A cut right after success ("Congratulations" written, or the program
// ended): the volume holds what the success line promised.
TEST_F(StorageFaults, CutAfterSuccessKeepsTheVolumesUpgradeFiles)
{
    struct Row {
        const char *name;
        std::vector<std::string> args;
        unsigned volumeMiB;
        bool cutAtTheEnd; // after the program ended; else at the backup's removal
    };
    const Row rows[] = {
        {"unpacked (-x), cut after the end", {"-x"}, 64, true},
        {"unpacked (-x), cut after Congratulations", {"-x"}, 64, false},
        {"moved (no room to unpack), cut after the end", {}, 16, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ApplianceSpec spec;
        spec.volumeMiB = row.volumeMiB;
        UpgradeAppliance a(Faulty(spec));
        Patch patch = patch_fixture::BuildPatch(a.App());
        if (!row.cutAtTheEnd) {
            AddTriggers(a.App(), {{"rm", "*vemob@ckup*", Cut()}});
        }
        sandbox::Appliance &app = a.App();
        RunResult r;
        if (row.cutAtTheEnd) {
            r = app.Run(row.args, Quick());
            EXPECT_EQ(0, r.status) << r.LogText();
            app.Reboot(); // the power goes off right after the end
        } else {
            r = RunThenReboot(app, row.args);
            EXPECT_TRUE(r.Logged(kCongratulations)) << r.LogText();
        }
        EXPECT_TRUE(NewBoot(a, patch));
        EXPECT_EQ("", VolumeProblem(a, patch));
        for (const char *name : {"packages", "indexdb.txz", "vemohdpack_img.txz"}) {
            EXPECT_FALSE(app.Exists(app.PatchDir() + "/" + name)) << name << " is back";
        }
    }
}

// A backup that a finished run left behind (its removal lost in a cut) is
// never restored over the system that run installed: after a boot into the
// new system, a newer patch that fails gives back the new system's images.
// The same in the installer ramdisk, booted from the new set.
TEST_F(StorageFaults, BackupOfAFinishedRunIsNeverRestored)
{
    struct Row {
        const char *name;
        bool cutAtTheEnd; // else at the backup's removal
        bool installed;
    };
    const Row rows[] = {
        {"cut after the end", true, true},
        {"cut at the backup's removal", false, true},
        {"installer ramdisk, cut at the backup's removal", false, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const bool cutAtTheEnd = row.cutAtTheEnd;
        UpgradeAppliance a(Faulty());
        sandbox::Appliance &app = a.App();
        app.SetInstalled(row.installed);
        Patch patch = patch_fixture::BuildPatch(a.App());
        RunResult first;
        if (cutAtTheEnd) {
            first = app.Run({}, Quick());
            app.Reboot(); // the power goes off right after the end
        } else {
            AddTriggers(app, {{"rm", "*vemob@ckup*", Cut()}});
            first = RunThenReboot(app);
            RemoveTriggers(app, "rm");
        }
        ASSERT_TRUE(first.Logged(kCongratulations)) << first.LogText();
        ASSERT_TRUE(NewBoot(a, patch));

        // The new system runs; then a newer patch fails at its BIOS step.
        std::string version = app.ReadFile(app.PatchDir() + "/VERSION");
        app.WriteFile("/etc.defaults/VERSION", version);
        app.WriteFile("/etc/VERSION", version);
        PatchSpec newer;
        newer.buildNumber = "64580";
        patch_fixture::BuildPatch(app, newer); // flushed, as every patch
        app.WriteFile(app.PatchDir() + "/bios.ROM", "rom\n");
        RunResult second = RunThenReboot(app);
        EXPECT_EQ(21, second.status) << second.LogText();
        EXPECT_FALSE(second.Logged("keep the complete backup /volume1/vemob@ckup of an "
                                   "unfinished run"))
            << second.LogText();
        EXPECT_TRUE(NewBoot(a, patch)) << "not the images of the system that ran\n"
                                       << a.BootHoldsOld() << second.LogText();
    }
}

// A write error from before the run, that its writer already had, is not
// the run's: the archive step's flush of the volume and the migration copy's
// flush of the system partition (on dual head the partition that runs, and
// so mounted at "/tmpRoot" and at the root) count only their own writes.
// Errors during the steps still fail them (the rows above and
// ArchiveStepWriteErrorFails).
TEST_F(StorageFaults, WriteErrorFromBeforeTheRunFailsNoSoundRun)
{
    for (bool dualHead : {false, true}) {
        SCOPED_TRACE(dualHead ? "dual head: the system partition" : "the volume");
        ApplianceSpec spec;
        spec.dualHead = dualHead;
        UpgradeAppliance a(Faulty(spec));
        sandbox::Appliance &app = a.App();
        Patch patch = patch_fixture::BuildPatch(app);
        if (dualHead) {
            WriteErrorBefore(app, "/dev/md0", app.MountDisk("/dev/md0") + "/written");
        } else {
            WriteErrorBefore(app, "/dev/vemovol1", app.Root() + "/volume1/written");
        }
        RunResult r = RunThenReboot(app);
        EXPECT_EQ(0, r.status) << r.LogText();
        EXPECT_TRUE(r.Logged(kCongratulations)) << r.LogText();
        ExpectSound(a, patch, r);
    }
}

// A write error of the volume during the archive step (the extras' moves)
// fails it.
TEST_F(StorageFaults, ArchiveStepWriteErrorFails)
{
    UpgradeAppliance a(Faulty());
    Patch patch = patch_fixture::BuildPatch(a.App());
    AddTriggers(a.App(), {{"mv", "*\"/packages \"*", Fault("vemovol1", "eio")},
                          {"cp", "*\" -f /volume1/vemob@ckup/\"*", Fault("vemovol1", "pass")}});
    RunResult r = RunThenReboot(a.App());
    EXPECT_EQ(26, r.status) << r.LogText();
    EXPECT_FALSE(r.Logged(kCongratulations));
    ExpectSound(a, patch, r);
    EXPECT_EQ("", a.BootHoldsOld()) << r.LogText();
    RemoveTriggers(a.App(), "mv");
    RemoveTriggers(a.App(), "cp");
    ExpectNextRunSucceeds(a, patch);
}

// A group update's copy onto the factory partition ("-g" with
// ".update_vemoboot1") whose writes the partition did not keep, from the
// copy of rd.gz on, is that step's failure.
TEST_F(StorageFaults, GroupCopyTheFactoryPartitionDidNotKeepFails)
{
    for (const char *mode : {"drop", "eio"}) {
        SCOPED_TRACE(mode);
        UpgradeAppliance a(Faulty());
        sandbox::Appliance &app = a.App();
        PatchSpec spec;
        spec.extra = {{".update_vemoboot1", ""}, {"grub.conf", "menuentry vemo {}\n"}};
        Patch patch = patch_fixture::BuildPatch(app, spec);
        AddTriggers(app,
                    {{"cp", "*\" -af rd.gz /tmp/bootmnt/rd.gz.new \"*", Fault("vemoboot1", mode)}});
        RunResult r = RunThenReboot(app, {"-g"});
        EXPECT_EQ(21, r.status) << r.LogText();
        EXPECT_FALSE(r.Logged(kCongratulations)) << r.LogText();
        EXPECT_TRUE(r.Logged("fail to specially upgrade factory partition")) << r.LogText();
        RemoveTriggers(app, "cp");
        RunResult again = RunThenReboot(app, {"-g"});
        EXPECT_EQ(0, again.status) << again.LogText();
        EXPECT_TRUE(a.Factory("rd.gz") == patch_fixture::Find(patch.images, "rd.gz"));
        EXPECT_EQ("menuentry vemo {}\n", a.Factory("EFI/boot/grub.conf").value_or("<none>"));
    }
}

// The installer ramdisk: a run stopped at its third image copy leaves the
// boot partition with the new kernel and ramdisk beside the old rest; the
// appliance boots that set, whose ramdisk carries the patch's version file.
// The stopped run's complete backup is still what booted before: a run
// that fails then restores it, not the part-written set.
TEST_F(StorageFaults, RamdiskRunStoppedMidInstallKeepsItsCompleteBackup)
{
    UpgradeAppliance a(Faulty());
    sandbox::Appliance &app = a.App();
    app.SetInstalled(false);
    Patch patch = patch_fixture::BuildPatch(app);
    AddTriggers(app, {{"cp", "*\" -f grub_cksum.vemo /tmp/bootmnt/\"*", Cut()}});
    RunResult first = RunThenReboot(app);
    ASSERT_EQ(SIGKILL, first.signal) << first.LogText();
    RemoveTriggers(app, "cp");
    ASSERT_TRUE(a.Boot("rd.gz") == patch_fixture::Find(patch.images, "rd.gz"));
    ASSERT_NE("", a.BootHoldsOld());

    std::string version = app.ReadFile(app.PatchDir() + "/VERSION");
    app.WriteFile("/etc.defaults/VERSION", version);
    app.WriteFile("/etc/VERSION", version);
    app.WriteFile(app.PatchDir() + "/bios.ROM", "rom\n");
    RunResult second = RunThenReboot(app);
    EXPECT_EQ(21, second.status) << second.LogText();
    EXPECT_TRUE(second.Logged("keep the complete backup /volume1/vemob@ckup of an unfinished run"))
        << second.LogText();
    EXPECT_EQ("", a.BootHoldsOld()) << second.LogText();
}

// Small update ("-r"): a cut right after "Congratulations" (at the backup
// folder's removal) finds the new SAS tool in the volume.
TEST_F(StorageFaults, SmallUpdateCutAfterSuccessKeepsTheTool)
{
    UpgradeAppliance a(Faulty());
    sandbox::Appliance &app = a.App();
    PatchSpec spec;
    spec.sasTool = true;
    patch_fixture::BuildPatch(app, spec);
    const std::string tool = "sas_fw_upgrade_tool/sas_fw_upgrade";
    app.WriteFile("/volume1/" + tool, "older tool\n", 0755);
    app.SyncDisks();
    std::string neu = app.ReadFile(app.PatchDir() + "/" + tool);
    AddTriggers(app, {{"rm", "*vemob@ckup*", Cut()}});
    RunResult r = RunThenReboot(app, {"-r", "/volume1"});
    ASSERT_TRUE(r.Logged(kCongratulations)) << r.LogText();
    EXPECT_EQ(neu, a.Volume(tool).value_or("<none>"));
}

} // namespace
