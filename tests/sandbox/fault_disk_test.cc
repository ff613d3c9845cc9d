// The faulty disks of the sandbox: that a power cut loses what was not
// flushed and keeps what was, that a failing disk fails the flush while
// sync(2) succeeds, that a dropping disk acknowledges and loses, and that
// whole runs work on them and stop with the power off.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "fixture/patch_fixture.h"
#include "fixture/sandbox_test.h"
#include "sandbox.h"
#include "tests/support/files.h"

using sandbox::Appliance;
using sandbox::ApplianceOptions;
using sandbox::DiskFault;
using sandbox::DiskSpec;
using sandbox::RunResult;

namespace {

const char kVolume[] = "/volume1";
const char kVolumeDisk[] = "/dev/vemovol1";

// An appliance without volumes or program.
ApplianceOptions Bare()
{
    ApplianceOptions options;
    options.patchDir = "";
    options.volumes.clear();
    return options;
}

class FaultDisk : public sandbox::SandboxTest {
  protected:
    // An appliance whose only volume is on a faulty disk of `fstype`.
    static ApplianceOptions VolumeOnFaultyDisk(const std::string &fstype)
    {
        DiskSpec disk;
        disk.fstype = fstype;
        disk.faulty = true;
        ApplianceOptions options = Bare();
        options.diskVolumes = {{kVolume, disk}};
        return options;
    }

    // Two faulty disks without a file system: /dev/vemoboot1 and /dev/md0.
    static void AddBlankFaultyDisks(Appliance &app)
    {
        DiskSpec blank;
        blank.fstype = "";
        blank.faulty = true;
        app.AddDisk("/dev/vemoboot1", blank);
        app.AddDisk("/dev/md0", blank);
    }

    static RunResult Sh(Appliance &app, const std::string &script)
    {
        return app.RunCommand({"/bin/sh", "-c", script});
    }
};

// The method itself, on the volume's disk: the file "old" holds "kept",
// flushed with its file system; the script writes inside the fake root and
// sets the fault there, or runs with the fault set; then the power comes
// back.
TEST_F(FaultDisk, CutEioAndDropLoseWhatTheDiskDidNotKeep)
{
    struct Row {
        const char *name;
        const char *fstype;
        DiskFault fault; // set before the script
        const char *script;
        const char *out;                // the script's output
        DiskFault during;               // the disk's fault after the script
        std::optional<std::string> neu; // "new" after the reboot; nullopt: gone
        std::string old;                // "old" after the reboot
        bool whole;                     // a later write works: the file system is whole
    };
    const DiskFault kCut = DiskFault::kCut, kEio = DiskFault::kEio, kDrop = DiskFault::kDrop,
                    kPass = DiskFault::kPass;
    const Row rows[] = {
        {"a file written without a sync just before the cut is gone", "ext4", kPass,
         "echo data > /volume1/new && echo cut > /.fault/ctl", "", kCut, std::nullopt, "kept\n",
         true},
        {"the same on ext2", "ext2", kPass, "echo data > /volume1/new && echo cut > /.fault/ctl",
         "", kCut, std::nullopt, "kept\n", true},
        {"a file fsynced before the cut is there", "ext4", kPass,
         "echo data > /volume1/new && sync /volume1/new && echo cut > /.fault/ctl", "", kCut,
         "data\n", "kept\n", true},
        {"a rewrite fsynced before the cut: the new content", "ext4", kPass,
         "echo changed > /volume1/old && sync /volume1/old && echo cut > /.fault/ctl", "", kCut,
         std::nullopt, "changed\n", true},
        // Without a journal the bitmaps are not flushed with the file and
        // its folder: the file is there, but a later write may find its
        // inode and blocks called free (not checked here).
        {"ext2: a file fsynced with its folder is there", "ext2", kPass,
         "echo data > /volume1/new && sync /volume1/new /volume1 && echo cut > /.fault/ctl", "",
         kCut, "data\n", "kept\n", false},
        {"ext2: a file whose file system was flushed is there", "ext2", kPass,
         "echo data > /volume1/new && sync -f /volume1/new && echo cut > /.fault/ctl", "", kCut,
         "data\n", "kept\n", true},
        {"eio set in the root: sync(2) succeeds, the file's fsync fails", "ext4", kPass,
         "echo 'vemovol1 eio' > /.fault/ctl && echo data > /volume1/new; sync; echo sync=$?; "
         "sync /volume1/new; echo fsync=$?",
         "sync=0\nfsync=1\n", kEio, std::nullopt, "kept\n", true},
        {"eio set by the test: a rewrite's fsync fails, the disk keeps the old", "ext4", kEio,
         "echo changed > /volume1/old; sync /volume1/old; echo fsync=$?", "fsync=1\n", kEio,
         std::nullopt, "kept\n", true},
        {"drop: writes and fsyncs succeed, the disk keeps the old", "ext4", kDrop,
         "echo changed > /volume1/old && echo data > /volume1/new && "
         "sync /volume1/old /volume1/new /volume1; echo fsync=$?; cat /volume1/old",
         "fsync=0\nchanged\n", kDrop, std::nullopt, "kept\n", true},
        {"drop on ext2", "ext2", kDrop,
         "echo changed > /volume1/old && sync -f /volume1/old; echo fsync=$?", "fsync=0\n", kDrop,
         std::nullopt, "kept\n", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Appliance app(VolumeOnFaultyDisk(row.fstype));
        RunResult setup = Sh(app, "echo kept > /volume1/old && sync -f /volume1/old");
        ASSERT_EQ(0, setup.status) << setup.err;
        EXPECT_FALSE(app.PowerIsCut());
        if (row.fault != kPass) {
            app.SetDiskFault(kVolumeDisk, row.fault);
        }
        RunResult r = Sh(app, row.script);
        EXPECT_EQ(row.out, r.out) << r.err;
        EXPECT_EQ(row.during, app.DiskFaults().at(kVolumeDisk));
        EXPECT_EQ(row.during == kCut, app.PowerIsCut());

        app.Reboot();
        EXPECT_EQ(kPass, app.DiskFaults().at(kVolumeDisk));
        EXPECT_EQ(row.neu, app.TryReadFile("/volume1/new"));
        EXPECT_EQ(row.old, app.TryReadFile("/volume1/old").value_or("<none>"));
        // The disk mounted apart from the volume holds the same.
        EXPECT_EQ(row.old, app.ReadDiskFile(kVolumeDisk, "/old").value_or("<none>"));
        if (row.whole) {
            RunResult again = Sh(app, "echo more > /volume1/more && sync /volume1/more");
            EXPECT_EQ(0, again.status) << again.err;
        }
    }
}

// After the reboot a disk shows what it holds: through a file system that
// the test mounts itself, and on the device itself, whose writes the
// kernel keeps in its cache of the device until the reboot drops it.
TEST_F(FaultDisk, RebootShowsWhatTheDiskHolds)
{
    Appliance app(Bare());
    DiskSpec spec;
    spec.fstype = "ext2";
    spec.faulty = true;
    spec.files = {{"/old", "kept\n"}};
    app.AddDisk("/dev/vemoboot2", spec);
    DiskSpec blank;
    blank.fstype = "";
    blank.faulty = true;
    app.AddDisk("/dev/vemoboot1", blank);
    const std::string dir = app.MountDisk("/dev/vemoboot2");
    app.SetDiskFault("/dev/vemoboot2", DiskFault::kDrop);
    app.SetDiskFault("/dev/vemoboot1", DiskFault::kDrop);
    ASSERT_TRUE(vemotest::WriteSynced(dir + "/old", "changed\n"));
    ASSERT_TRUE(vemotest::WriteSynced(dir + "/new", "data\n"));
    app.UnmountDisk("/dev/vemoboot2"); // writes everything back: dropped
    const std::string readRaw = "dd if=/dev/vemoboot1 bs=5 count=1 status=none | od -An -c";
    RunResult raw =
        Sh(app, "printf 'bytes' | dd of=/dev/vemoboot1 conv=fsync status=none && " + readRaw);
    EXPECT_EQ("   b   y   t   e   s\n", raw.out) << raw.err;
    app.Reboot();
    EXPECT_EQ("kept\n", app.ReadDiskFile("/dev/vemoboot2", "/old").value_or("<none>"));
    EXPECT_EQ(std::nullopt, app.ReadDiskFile("/dev/vemoboot2", "/new"));
    EXPECT_EQ("  \\0  \\0  \\0  \\0  \\0\n", Sh(app, readRaw).out);
}

// What runs mounted goes at the reboot, also a mount that a killed run's
// namespace held; once the appliance is gone no mount, loop device or fault
// disk of it stays.
TEST_F(FaultDisk, RebootUndoesTheRunsMountsAndNothingStays)
{
    std::string loop, base;
    {
        Appliance app(Bare());
        DiskSpec spec;
        spec.faulty = true;
        spec.files = {{"/old", "kept\n"}};
        loop = app.AddDisk("/dev/vemoboot2", spec);
        base = app.Root().substr(0, app.Root().rfind('/'));
        // The power is off before the run writes: a sync of the whole
        // machine by a test beside this one cannot put its file on the disk.
        app.SetDiskFault("/dev/vemoboot2", sandbox::DiskFault::kCut);
        sandbox::RunOptions keep;
        keep.keepMounts = true;
        RunResult kept = app.RunCommand({"/bin/sh", "-c",
                                         "mkdir -p /tmp/bootmnt && mount /dev/vemoboot2 "
                                         "/tmp/bootmnt && echo data > /tmp/bootmnt/new"},
                                        keep);
        ASSERT_EQ(0, kept.status) << kept.err;
        sandbox::Process held =
            app.StartCommand({"/bin/sh", "-c",
                              "mkdir -p /tmp/x && mount /dev/vemoboot2 /tmp/x && "
                              "touch /tmp/ready && exec sleep 1000 < /tmp/x/old"});
        for (int i = 0; i < 3000 && !app.Exists("/tmp/ready") && held.Running(); i++) {
            usleep(10 * 1000);
        }
        ASSERT_TRUE(held.Running());
        app.MountDisk("/dev/vemoboot2");
        held.Kill();
        held.Wait();
        app.Reboot();
        EXPECT_EQ(std::string::npos,
                  vemotest::ReadFile("/proc/self/mountinfo").find(app.Root() + "/tmp/bootmnt"));
        EXPECT_EQ(std::nullopt, app.ReadDiskFile("/dev/vemoboot2", "/new"));
        EXPECT_EQ("kept\n", app.ReadDiskFile("/dev/vemoboot2", "/old"));
    }
    EXPECT_EQ(std::string::npos, vemotest::ReadFile("/proc/self/mountinfo").find(base));
    std::string backing = vemotest::ReadFile("/sys/block/" + loop.substr(5) + "/loop/backing_file");
    EXPECT_EQ(std::string::npos, backing.find(base)) << backing;
}

// The control: a fault set from either side shows on both; a wrong line is
// refused; "cut" cuts every disk and the reboot brings every one back; the
// control is the only mount the sandbox adds to the root.
TEST_F(FaultDisk, ControlSetsAndShowsEveryDisk)
{
    Appliance app(Bare());
    AddBlankFaultyDisks(app);
    DiskSpec plain;
    app.AddDisk("/dev/sdq", plain);
    using Faults = std::map<std::string, DiskFault>;
    EXPECT_EQ((Faults{{"/dev/md0", DiskFault::kPass}, {"/dev/vemoboot1", DiskFault::kPass}}),
              app.DiskFaults());

    app.SetDiskFault("/dev/md0", DiskFault::kDrop);
    RunResult r = app.RunCommand({"/bin/sh", "-c",
                                  "cat /.fault/ctl; echo 'vemoboot1 eio' > /.fault/ctl; "
                                  "echo rc=$?; echo 'sdq eio' > /.fault/ctl || echo refused; "
                                  "echo 'md0 fast' > /.fault/ctl || echo refused"});
    EXPECT_EQ("md0 drop 0\nvemoboot1 pass 0\nrc=0\nrefused\nrefused\n", r.out);
    EXPECT_TRUE(r.mounts.empty()) << r.mounts[0].target;
    EXPECT_EQ((Faults{{"/dev/md0", DiskFault::kDrop}, {"/dev/vemoboot1", DiskFault::kEio}}),
              app.DiskFaults());
    EXPECT_FALSE(app.PowerIsCut());
    EXPECT_THROW(app.SetDiskFault("/dev/sdq", DiskFault::kEio), std::runtime_error);

    r = app.RunCommand({"/bin/sh", "-c", "echo cut > /.fault/ctl"});
    EXPECT_EQ(0, r.status);
    EXPECT_TRUE(app.PowerIsCut());
    EXPECT_EQ((Faults{{"/dev/md0", DiskFault::kCut}, {"/dev/vemoboot1", DiskFault::kCut}}),
              app.DiskFaults());
    app.Reboot();
    EXPECT_EQ((Faults{{"/dev/md0", DiskFault::kPass}, {"/dev/vemoboot1", DiskFault::kPass}}),
              app.DiskFaults());
}

// A cut after the N-th write request of a disk: four raw writes of one
// block each (direct I/O, one request each) after "cutafter N" or the test's
// CutAfterWrites; the first N reach the disk, the rest are lost, and the
// other disk is cut with it. The count goes on through the cut and starts
// again at "count".
TEST_F(FaultDisk, CutAfterTheNthWriteKeepsTheFirstN)
{
    struct Row {
        const char *name;
        long n;
        bool fromTheRoot;   // the line written inside the fake root, else by the test
        const char *blocks; // the four blocks after the reboot, '-' for zeros
    };
    const Row rows[] = {
        {"cut after 0: every write lost", 0, true, "----"},
        {"cut after 2: the first two kept", 2, true, "12--"},
        {"cut after 3, set by the test", 3, false, "123-"},
        {"cut after 4: all kept, the disk still passes", 4, true, "1234"},
    };
    const std::string writes =
        "for i in 1 2 3 4; do printf \"blk$i\" | dd of=/dev/vemoboot1 bs=4096 seek=$i "
        "conv=sync oflag=direct status=none || exit 1; done; cat /.fault/ctl";
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Appliance app(Bare());
        AddBlankFaultyDisks(app);
        std::string script = writes;
        if (row.fromTheRoot) {
            script = "echo 'vemoboot1 cutafter " + std::to_string(row.n) + "' > /.fault/ctl && " +
                     script;
        } else {
            app.CutAfterWrites("/dev/vemoboot1", row.n);
        }
        RunResult r = Sh(app, script);
        ASSERT_EQ(0, r.status) << r.err;
        const char *mode = row.n < 4 ? "cut" : "pass";
        EXPECT_EQ(std::string("md0 ") + mode + " 0\nvemoboot1 " + mode + " 4\n", r.out);
        EXPECT_EQ(4, app.DiskWrites("/dev/vemoboot1"));
        app.Reboot();
        EXPECT_FALSE(app.PowerIsCut());
        EXPECT_EQ(4, app.DiskWrites("/dev/vemoboot1"));
        RunResult read = Sh(app, "for i in 1 2 3 4; do b=$(dd if=/dev/vemoboot1 bs=4096 skip=$i "
                                 "count=1 iflag=direct status=none | head -c 4 | tr -d '\\000'); "
                                 "echo \"${b:--}\"; done");
        std::string expected;
        for (int i = 0; i < 4; i++) {
            expected += row.blocks[i] == '-' ? "-\n" : "blk" + std::string(1, row.blocks[i]) + "\n";
        }
        EXPECT_EQ(expected, read.out) << read.err;
        app.CountDiskWrites("/dev/vemoboot1");
        EXPECT_EQ(0, app.DiskWrites("/dev/vemoboot1"));
    }
}

class FaultDiskRun : public sandbox::SandboxTest {};

// A whole run with every partition and the volume on faulty disks that
// pass: the program succeeds as on plain ones.
TEST_F(FaultDiskRun, WholeRunSucceedsOnPassingDisks)
{
    patch_fixture::ApplianceSpec spec;
    spec.faultyDisks = true;
    patch_fixture::UpgradeAppliance a(spec);
    Appliance &app = a.App();
    patch_fixture::Patch patch = patch_fixture::BuildPatch(app);
    RunResult r = app.Run({});
    ASSERT_EQ(0, r.status) << r.LogText();
    EXPECT_EQ("R:0", r.ProgressRecords().back());
    EXPECT_EQ("", a.BootCheck());
    EXPECT_TRUE(a.Factory("EFI/boot/VemoBootLoader.efi") == patch.loader);
    EXPECT_TRUE(a.Volume("VemoUpgrade.tar") == app.ReadFile(patch.archiveTar));
    EXPECT_TRUE(r.mounts.empty()) << r.mounts[0].target;
    EXPECT_FALSE(app.PowerIsCut());
}

// A power cut at a progress record: the program is killed with every disk
// cut, the reboot waits for the run's mounts, and a second run succeeds.
TEST_F(FaultDiskRun, CutAtReleaseThenRerun)
{
    patch_fixture::ApplianceSpec spec;
    spec.faultyDisks = true;
    patch_fixture::UpgradeAppliance a(spec);
    Appliance &app = a.App();
    patch_fixture::BuildPatch(app);
    sandbox::RunOptions options;
    options.cutAtReleasePath = "/tmp/update.progress";
    options.cutAtRelease = 3;
    RunResult cut = app.Run({}, options);
    EXPECT_EQ(SIGKILL, cut.signal) << cut.LogText();
    EXPECT_EQ(3u, cut.ProgressRecords().size());
    for (const auto &[devPath, fault] : app.DiskFaults()) {
        EXPECT_EQ(DiskFault::kCut, fault) << devPath;
    }
    EXPECT_EQ(4u, app.DiskFaults().size());
    app.Reboot();
    EXPECT_FALSE(app.PowerIsCut());
    EXPECT_EQ("", a.BootHoldsOld());

    RunResult again = app.Run({});
    ASSERT_EQ(0, again.status) << again.LogText();
    EXPECT_EQ("", a.BootCheck());
}

} // namespace
