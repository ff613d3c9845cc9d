/*
 * Runs the updater's helpers for moving files, logged execution, syncing and mounting the root
 * partition against real programs and mounts. Tests that write the update log or mount something
 * pass their body to CheckIsolated as a lambda that returns an empty string on success or a text
 * naming the step that went wrong. The outer EXPECT_EQ then shows that text as the failure
 * message. Log captures are cleared just before a call whose message is checked, so an earlier
 * line cannot satisfy the check.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "log_capture.h"
#include "tests/support/files.h"
#include "tests/support/host_needs.h"
#include "tests/support/isolation.h"
#include "tests/support/loop_image.h"
#include "updater/updater_settings.h"
#include "updater/updater_util.h"

namespace {

using namespace vemotest;

using MoveFile = TempDirTest;

TEST_F(MoveFile, MovesWithArgumentVectorAndReportsFailure)
{
    // A shell would split these names at the spaces and the semicolon and expand the $(x), so the
    // move works only if both reach mv as single, unchanged arguments.
    std::string src = Path("it's a;file");
    std::string dst = Path("moved $(x)");
    ASSERT_TRUE(WriteFile(src, "payload"));
    EXPECT_EQ(UPDTMoveFile(src.c_str(), dst.c_str()), 0);
    EXPECT_EQ(ReadFile(dst), "payload");
    EXPECT_NE(access(src.c_str(), F_OK), 0);

    // The first move took the source away, so the same call now makes mv fail; the payload at the
    // destination has to survive that.
    LogCaptureClear();
    EXPECT_EQ(UPDTMoveFile(src.c_str(), dst.c_str()), -1);
    EXPECT_TRUE(LogCaptureHasSuffix("mv " + src + " " + dst + " failed\n"));
    EXPECT_EQ(ReadFile(dst), "payload");
    EXPECT_EQ(UPDTMoveFile(nullptr, dst.c_str()), -1);
}

// A tool's complaints reach both logs, line by line; its output and its
// arguments' words stay out of any shell; its end is its status.
TEST(ExecLogged, ErrorLinesInBothLogsAndTheStatusPassedOn)
{
    // The first row also writes to standard output, which must not show up in the update log, and
    // ends its last error line without a newline, which must still be logged.
    struct {
        const char *script;
        int status;
        std::vector<std::string> lines; // of the update log, in order
    } rows[] = {
        {"echo out; echo 'no room' >&2; printf 'last' >&2; exit 3", 3, {"no room", "last"}},
        {"echo \"$1\" >&2", 0, {"$(x); 'y'"}},
        {"kill -TERM $$", 128 + SIGTERM, {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.script);
        std::string failure = CheckIsolated({.tmpfs = {{"/var/log"}}}, [&] {
            LogCaptureClear();
            // After "-c script", sh takes the next word as $0 and the one after as $1, so the
            // second row echoes $(x); 'y' back literally.
            const char *rgArgv[] = {"/bin/sh", "-c", row.script, "sh", "$(x); 'y'", nullptr};
            int status = UPDTExecLogged("/bin/sh", const_cast<char *const *>(rgArgv));
            if (status != row.status) {
                return "status " + std::to_string(status);
            }
            std::string expected;
            for (const std::string &line : row.lines) {
                expected += "\t" + line + "\n";
                if (!LogCaptureHasSuffix(line)) {
                    return "not in the system log: " + line;
                }
            }
            std::string log = access(UPDT_UPDATE_LOG, F_OK) == 0 ? ReadFile(UPDT_UPDATE_LOG) : "";
            // Cutting the 10-character date, the space and the 8-character time leaves a tab, the
            // text and a newline, the form built in expected. A missing log counts as empty, which
            // suits the row without lines.
            std::string got = std::regex_replace(log, std::regex("[0-9/]{10} [0-9:]{8}"), "");
            return got == expected ? std::string() : "update log reads [" + log + "]";
        });
        EXPECT_EQ(failure, "");
    }
}

TEST(SyncCmd, SyncWithAndWithoutStatusDump)
{
    // The dump tool is missing on this machine; its exit status is not
    // consulted, so both forms succeed.
    EXPECT_EQ(VEMOSyncCmd(0), 0);
    EXPECT_EQ(VEMOSyncCmd(1), 0);
}

TEST(MountRootPartition, AlreadyMountedDeviceRunsNoMount)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    std::string failure = CheckIsolated({.fakeRoot = true}, [] {
        // A tmpfs whose source reads like the system partition.
        if (mkdir(UPDT_ROOT_MOUNT, 0755) != 0 ||
            mount("/dev/md0", UPDT_ROOT_MOUNT, "tmpfs", 0, "size=1m") != 0) {
            return std::string("cannot prepare /tmpRoot");
        }
        LogCaptureClear();
        if (UPDTMountRootPartition("/dev/md0") != 0) {
            return std::string("already mounted device not accepted");
        }
        if (!LogCaptureHasSuffix("already mounted. dev=/dev/md0, path=/tmpRoot")) {
            return std::string("no already-mounted line");
        }
        std::string mounts = ReadFile("/proc/self/mounts");
        // The first and last hit are at the same place only if the path is listed no more than
        // once, so a second mount over the first would show here.
        if (mounts.find("/tmpRoot") != mounts.rfind("/tmpRoot")) {
            return "mounted twice: " + mounts;
        }
        // Another device: mount runs and fails (no such device here).
        LogCaptureClear();
        int ret = UPDTMountRootPartition("/dev/sdz9");
        if (ret == 0) {
            return std::string("mount of a missing device succeeded");
        }
        if (!LogCaptureHasSuffix("mount root partition failed. devPath=/dev/sdz9, path=/tmpRoot")) {
            return std::string("no failure line");
        }
        return std::string();
    });
    EXPECT_EQ(failure, "");
}

// An ext2 image on a loop device of this machine stands in for the system
// partition; the device is detached again on every path.
class RootPartitionImage : public TempDirTest {
  protected:
    void SetUp() override
    {
        VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
        VEMOTEST_SKIP_IF_MISSING(vemotest::MissingLoopControl());
        ASSERT_TRUE(image.ok());
    }

    // Members are built before SetUp runs, so the image is attempted even where the test is then
    // skipped; ok() is therefore asked only after the skip checks. The image is destroyed before
    // the base class that owns dir.
    LoopImage image{dir, "sys.img", 2, "mkfs.ext2"};
    const std::string &device = image.device;
};

TEST_F(RootPartitionImage, MountRootPartitionCreatesTheMountPointAndMounts)
{
    const std::string dev = device;
    std::string failure = CheckIsolated({.fakeRoot = true, .devNodes = {device}}, [&dev] {
        int ret = UPDTMountRootPartition(dev.c_str());
        if (ret != 0) {
            return "mount failed: " + std::to_string(ret);
        }
        std::string mounts = ReadFile("/proc/self/mounts");
        if (mounts.find(dev + " /tmpRoot ext2 ") == std::string::npos) {
            return "not mounted: " + mounts;
        }
        if (UPDTMountRootPartition(dev.c_str()) != 0) {
            return std::string("second call refused");
        }
        isInstallerMode = 1;
        ret = UPDTUmount(UPDT_ROOT_MOUNT);
        // The flag is global, so it is put back before the result is examined and the early return
        // cannot leave it set.
        isInstallerMode = 0;
        if (ret != 0 || ReadFile("/proc/self/mounts").find("/tmpRoot") != std::string::npos) {
            return std::string("not unmounted");
        }
        return std::string();
    });
    EXPECT_EQ(failure, "");
}

} // namespace
