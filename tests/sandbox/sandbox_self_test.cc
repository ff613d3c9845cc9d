// The sandbox itself: what the program sees inside the fake root, and that
// nothing of it stays on this machine.
#include "sandbox.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <zlib.h>

#include <fstream>
#include <sstream>

#include "fixture/sandbox_test.h"
#include "tests/support/files.h"

using sandbox::Appliance;
using sandbox::ApplianceOptions;
using sandbox::DiskSpec;
using sandbox::RunResult;

namespace {

// Fixture for the tests below, which mostly drive an appliance through short shell scripts and
// compare what the scripts saw with what the appliance recorded.
class SandboxSelf : public sandbox::SandboxTest {
  protected:
    // The script is one argument of /bin/sh, so quoting in it is read once, by the shell inside
    // the fake root.
    static RunResult Sh(Appliance &app, const std::string &script)
    {
        return app.RunCommand({"/bin/sh", "-c", script});
    }
};

TEST_F(SandboxSelf, StandInsRecordTheirArgumentsAndAnswerAsTold)
{
    Appliance app;
    app.AddTool("/usr/vemo/bin/vemopkg", 3, "pkg out\n");
    app.AddScript("/sbin/sfdisk", "echo \"line for $2\"; exit 4");
    // The shell's printf turns its argument into x, tab, y, backslash, n. Together with the blank
    // and the empty argument this checks that the call records keep separators and escapes apart.
    RunResult r = Sh(app, "/usr/vemo/bin/vemopkg list 'a b' '' \"$(printf 'x\\ty\\\\n')\"; "
                          "echo rc=$?; /sbin/sfdisk -N 1 /dev/sda; echo rc=$?; "
                          "/usr/vemo/bin/vemopkg");
    // The last command is vemopkg, so the shell ends with its 3.
    EXPECT_EQ(r.status, 3);
    // The script given to AddScript sees its arguments as usual: $2 of "-N 1 /dev/sda" is 1.
    EXPECT_EQ(r.out, "pkg out\nrc=3\nline for 1\nrc=4\npkg out\n");
    using Args = std::vector<std::vector<std::string>>;
    // A call without arguments still counts, as an empty list.
    EXPECT_EQ(app.Calls("/usr/vemo/bin/vemopkg"), (Args{{"list", "a b", "", "x\ty\\n"}, {}}));
    EXPECT_EQ(app.Calls("/sbin/sfdisk"), (Args{{"-N", "1", "/dev/sda"}}));
    std::vector<sandbox::ToolCall> all = app.Calls();
    ASSERT_EQ(all.size(), 3u);
    // Calls() without a tool name lists all tools in the order they were called, so sfdisk stands
    // between the two vemopkg calls.
    EXPECT_EQ(all[1].tool, "/sbin/sfdisk");
    // The stand-in lives in the appliance's /usr only.
    EXPECT_NE(access("/usr/vemo/bin/vemopkg", F_OK), 0);
}

TEST_F(SandboxSelf, SyslogLinesAreKeptPerRunWithTheirPriority)
{
    Appliance app;
    RunResult r = app.RunCommand(
        {"/usr/bin/logger", "--rfc3164", "-t", "updater", "-p", "user.err", "x.cc:12 hello there"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Found through the message, which lacks the "x.cc:12 " in front; the text checked below still
    // has it.
    const sandbox::LogLine *line = r.FindLog("hello there");
    ASSERT_NE(line, nullptr) << r.LogText();
    // The err level alone, without the facility user.
    EXPECT_EQ(line->priority, 3);
    EXPECT_EQ(line->tag, "updater");
    EXPECT_EQ(line->text, "x.cc:12 hello there");
    RunResult second = app.RunCommand({"/usr/bin/logger", "-p", "auth.info", "second run"});
    EXPECT_FALSE(second.Logged("hello there"));
    EXPECT_EQ(second.LogContaining("second run").size(), 1u) << second.LogText();
    // The appliance keeps the lines of both runs, while each RunResult holds only its own.
    EXPECT_EQ(app.Syslog().size(), 2u);
}

TEST_F(SandboxSelf, InitrdTellsInstalledSystemFromInstallerRamdisk)
{
    Appliance installed;
    EXPECT_EQ(Sh(installed, "test -d /initrd").status, 0);
    ApplianceOptions o;
    o.installed = false;
    Appliance ramdisk(o);
    // test exits with 1 when the path does not exist, so another status would mean that the script
    // itself failed.
    EXPECT_EQ(Sh(ramdisk, "test -e /initrd").status, 1);
}

TEST_F(SandboxSelf, ProgramIsPidOneWithItsOwnProcAndHostName)
{
    Appliance app;
    // The shell expands the pattern itself and echo is built in, so no other process exists at
    // that moment and /proc shows the single entry 1.
    RunResult r =
        Sh(app, "echo $$; set -- /proc/[0-9]*; echo $#; hostname; test -e /dev/log && echo log");
    EXPECT_EQ(r.out, "1\n1\nvemo-sandbox\nlog\n") << r.err;

    app.SetHostname("nas-b");
    // The name must agree in three places: the hostname command, /etc/hostname and the kernel
    // setting.
    r = Sh(app, "hostname; cat /etc/hostname /proc/sys/kernel/hostname");
    EXPECT_EQ(r.out, "nas-b\nnas-b\nnas-b\n") << r.err;
    // A new appliance starts from the sandbox's own name.
    Appliance other;
    EXPECT_EQ(Sh(other, "hostname").out, "vemo-sandbox\n");
}

TEST_F(SandboxSelf, VolumeHasItsSizeAndFilesStayAcrossRuns)
{
    Appliance app;
    app.AddVolume("/volume2", 32);
    // stat prints the number of blocks and the block size; their product must be 32 MiB, 33554432
    // bytes.
    RunResult r = Sh(app, "stat -f -c '%b %S' /volume2; echo kept > /volume2/f; echo t > /tmp/t");
    unsigned long blocks = 0, size = 0;
    std::istringstream(r.out) >> blocks >> size;
    EXPECT_EQ(blocks * size, 32ul << 20) << r.out << r.err;
    // A second run has new namespaces but the same files, on the volume as well as in /tmp.
    EXPECT_EQ(Sh(app, "cat /volume2/f /tmp/t").out, "kept\nt\n");
    EXPECT_EQ(app.ReadFile("/volume2/f"), "kept\n");
    EXPECT_TRUE(app.Exists("/volume1/upd@te/updater"));
}

TEST_F(SandboxSelf, LoopImageMountedInsideShowsItsFilesAndTheMountIsRecorded)
{
    Appliance app;
    DiskSpec spec;
    spec.fstype = "ext2";
    spec.sizeMiB = 8;
    spec.files = {{"/zImage", "kernel"}, {"/grub/grub.cfg", "cfg"}};
    app.AddDisk("/dev/vemoboot1", spec);
    RunResult r = Sh(app, "mkdir -p /tmp/bootmnt && mount /dev/vemoboot1 /tmp/bootmnt && "
                          "cat /tmp/bootmnt/zImage /tmp/bootmnt/grub/grub.cfg && "
                          "echo new > /tmp/bootmnt/added");
    EXPECT_EQ(r.out, "kernelcfg") << r.err;
    const sandbox::MountEntry *m = r.MountAt("/tmp/bootmnt");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->fstype, "ext2");
    // The sandbox's own mounts are filtered out, so the loop mount is the only one left.
    EXPECT_EQ(r.mounts.size(), 1u);
    // The next run starts without the mount; the write reached the image.
    RunResult again = Sh(app, "grep -c bootmnt /proc/mounts");
    EXPECT_EQ(again.out, "0\n");
    // Reads the image from outside the run, which shows that the write went to the disk and not
    // just to the run's view of it.
    EXPECT_EQ(app.ReadDiskFile("/dev/vemoboot1", "/added"), "new\n");
}

TEST_F(SandboxSelf, KeptMountsStayForLaterRuns)
{
    Appliance app;
    app.AddDisk("/dev/md0", DiskSpec{});
    sandbox::RunOptions keep;
    keep.keepMounts = true;
    RunResult r =
        app.RunCommand({"/bin/sh", "-c", "mkdir -p /tmpRoot && mount /dev/md0 /tmpRoot"}, keep);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.MountAt("/tmpRoot"), nullptr);
    // The blanks around the path make grep match the whole mount point field.
    RunResult later = Sh(app, "grep -c ' /tmpRoot ' /proc/mounts");
    EXPECT_EQ(later.out, "1\n");
    // The later run made no mount itself; Wait reports whatever the sandbox did not mount, so the
    // kept one shows again.
    EXPECT_NE(later.MountAt("/tmpRoot"), nullptr);
}

TEST_F(SandboxSelf, KernelSettingsAreAFolderOfTheTestAndTheRestIsReadOnly)
{
    Appliance app;
    app.SetKernel("vemo_install_flag", "1\n");
    // The error output is redirected first, so the shell's own complaint about the read-only file
    // is hidden and only "ro" is printed.
    RunResult r = Sh(app, "cat /proc/sys/kernel/vemo_install_flag; "
                          "echo 0 > /proc/sys/kernel/vemo_install_flag; "
                          "echo 1 2>/dev/null > /proc/sys/vm/drop_caches || echo ro");
    EXPECT_EQ(r.out, "1\nro\n") << r.err;
    // The program's write went through the bind mount into the appliance's folder, where the test
    // reads it back.
    EXPECT_EQ(app.Kernel("vemo_install_flag"), "0\n");
}

TEST_F(SandboxSelf, CksumStandInPrintsZlibCrcSizeAndName)
{
    Appliance app;
    app.WriteFile("/tmp/check", "123456789");
    RunResult r = app.RunCommand({"/usr/bin/cksum", "-o", "3", "/tmp/check"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "3421780262 9 /tmp/check\n"); // the CRC-32 check value 0xCBF43926
    std::string big(300000, 'v');
    app.WriteFile("/tmp/big", big);
    unsigned long crc = crc32(0, reinterpret_cast<const Bytef *>(big.data()), big.size());
    EXPECT_EQ(app.RunCommand({"/usr/bin/cksum", "-o", "3", "/tmp/big"}).out,
              std::to_string(crc) + " 300000 /tmp/big\n");
    RunResult missing = app.RunCommand({"/usr/bin/cksum", "-o", "3", "/tmp/none"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "cksum: /tmp/none: No such file or directory\n");
}

TEST_F(SandboxSelf, BackgroundRunsOverlapAndCanBeKilled)
{
    Appliance app;
    // exec lets sleep take the shell's place as pid 1, so the signal below hits it directly.
    sandbox::Process slow =
        app.StartCommand({"/bin/sh", "-c", "echo started > /tmp/s; exec sleep 60"});
    // Waits up to 500 times 10 ms, five seconds, for the sign that the script has started.
    for (int i = 0; i < 500 && !app.Exists("/tmp/s"); ++i) {
        usleep(10000);
    }
    EXPECT_TRUE(slow.Running());
    // Runs to its end while the first run is still under way and sees the file that one wrote, as
    // both share the fake root.
    RunResult quick = Sh(app, "cat /tmp/s");
    EXPECT_EQ(quick.out, "started\n");
    // A pid 1 without a handler ignores signals such as SIGTERM, so SIGKILL is needed.
    slow.Kill(SIGKILL);
    RunResult killed = slow.Wait();
    EXPECT_EQ(killed.signal, SIGKILL);
    EXPECT_EQ(killed.status, 128 + SIGKILL);
}

TEST_F(SandboxSelf, PatchFolderMayHoldShellMetacharacters)
{
    Appliance app;
    // If any step built a shell command from this path, the blank or semicolon would split it and
    // $(touch x) would be run.
    app.SetPatchDir("/volume1/a b;'$(touch x)\"");
    EXPECT_EQ(app.ProgramPath(), "/volume1/a b;'$(touch x)\"/updater");
    // The path travels as an argument and is used as "$1"; the "sh" before it fills $0.
    RunResult r =
        app.RunCommand({"/bin/sh", "-c", "test -x \"$1\" && echo ok", "sh", app.ProgramPath()});
    EXPECT_EQ(r.out, "ok\n");
}

TEST_F(SandboxSelf, NothingStaysOnThisMachine)
{
    // Declared outside the inner block because they are compared after the appliance is gone.
    std::string loop, root;
    {
        Appliance app;
        app.AddVolume("/volume2", 8);
        loop = app.AddDisk("/dev/vemoboot2", DiskSpec{});
        root = app.Root();
        // The disk is still mounted here when the appliance is destroyed, so its cleanup has to
        // deal with that mount.
        app.MountDisk("/dev/vemoboot2");
        RunResult r = Sh(app, "mkdir -p /tmp/x && mount /dev/vemoboot2 /tmp/x && sleep 0");
        EXPECT_EQ(r.status, 0) << r.err;
        // The mounts show in the test process's own table but not in that of pid 1, because the
        // test process has a mount namespace of its own.
        EXPECT_NE(vemotest::ReadFile("/proc/self/mountinfo").find(root), std::string::npos);
        EXPECT_EQ(vemotest::ReadFile("/proc/1/mountinfo").find(root), std::string::npos);
    }
    // No mount of any sandbox ever shows in this machine's own table.
    EXPECT_EQ(vemotest::ReadFile("/proc/1/mountinfo").find("/vemo-sb."), std::string::npos);
    EXPECT_EQ(vemotest::ReadFile("/proc/self/mountinfo").find(root), std::string::npos);
    // Dropping the five characters of "/dev/" leaves the device name: /dev/loop7 leads to
    // /sys/block/loop7/loop/backing_file.
    std::string backing = "/sys/block/" + loop.substr(5) + "/loop/backing_file";
    std::string file = vemotest::ReadFile(backing);
    // Compares with the folder above the root. The device may already serve someone else, so only
    // a backing file of this appliance counts as left over.
    EXPECT_EQ(file.find(root.substr(0, root.rfind('/'))), std::string::npos) << file;
}

TEST_F(SandboxSelf, DisksOfOneSpecAreCopiesOfEachOther)
{
    DiskSpec spec;
    spec.fstype = "ext2";
    spec.files["/kept"] = "first\n";
    Appliance one, two;
    // The same spec is used twice in one appliance and once in another, so sharing would show in
    // either direction.
    one.AddDisk("/dev/md0", spec);
    one.AddDisk("/dev/md1", spec);
    two.AddDisk("/dev/md0", spec);
    // A write to one disk reaches none of the others.
    vemotest::WriteFile(one.MountDisk("/dev/md0") + "/kept", "changed\n");
    // Unmounted before the image is read back, so the change has reached it.
    one.UnmountDisk("/dev/md0");
    EXPECT_EQ(one.ReadDiskFile("/dev/md0", "/kept"), "changed\n");
    EXPECT_EQ(one.ReadDiskFile("/dev/md1", "/kept"), "first\n");
    EXPECT_EQ(two.ReadDiskFile("/dev/md0", "/kept"), "first\n");
    // Another spec is another file system.
    spec.files["/kept"] = "other\n";
    // The spec differs only in one file's content, which must be enough to get a different disk.
    two.AddDisk("/dev/md1", spec);
    EXPECT_EQ(two.ReadDiskFile("/dev/md1", "/kept"), "other\n");
}

TEST_F(SandboxSelf, SkippedLongSleepsAreTheProgramsOnly)
{
    Appliance app;
    sandbox::RunOptions skip;
    skip.skipLongSleeps = true;
    // Here sleep is the program itself, so its 600 seconds are skipped and it ends normally.
    RunResult own = app.RunCommand({"/usr/bin/sleep", "600"}, skip);
    EXPECT_EQ(own.status, 0) << own.err;
    // A child's sleep goes on: the time limit ends it.
    RunResult child =
        app.RunCommand({"/bin/sh", "-c", "timeout -s KILL 1 sleep 600; echo $?"}, skip);
    // timeout kills the sleep after one second and the status is 128 + 9. Had the child's sleep
    // been skipped as well, a 0 would be printed.
    EXPECT_EQ(child.out, "137\n") << child.err;
}

} // namespace
