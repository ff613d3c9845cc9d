// The check of the boot and factory partitions before the program mounts
// them read-write, through whole upgrade runs: a partition whose superblock
// says it was not cleanly unmounted (as a power cut leaves it) is preened
// by the real e2fsck, once, and the run succeeds; a clean one is never
// checked; damage the preen cannot repair is never mounted, and the step
// that needed the partition fails with its code.
//
// The real e2fsck stays in place behind a recording stand-in at
// "/usr/sbin/e2fsck" (where "/sbin" leads in the sandbox).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixture/patch_fixture.h"
#include "fixture/sandbox_test.h"
#include "sandbox.h"
#include "tests/support/ext2_damage.h"

using patch_fixture::Patch;
using patch_fixture::UpgradeAppliance;
using sandbox::RunResult;

namespace {

const char kCongratulations[] =
    "Congratulations!! The update has been completed!! Do configupdate when next bootup.";
const char kBoot[] = "/dev/vemoboot2";
const char kFactory[] = "/dev/vemoboot1";

class PartitionCheck : public sandbox::SandboxTest {
  protected:
    // Records each e2fsck call, then runs the real one.
    static void RecordE2fsck(sandbox::Appliance &app)
    {
        app.WriteFile("/.checkkit/e2fsck", app.ReadFile("/usr/sbin/e2fsck"), 0755);
        app.AddScript("/usr/sbin/e2fsck", "exec /.checkkit/e2fsck \"$@\"");
    }

    static std::vector<std::vector<std::string>> Checks(sandbox::Appliance &app)
    {
        return app.Calls("/usr/sbin/e2fsck");
    }

    static sandbox::RunOptions Quick()
    {
        sandbox::RunOptions options;
        options.skipLongSleeps = true;
        return options;
    }
};

// Each partition marked as a cut leaves it is preened once before its first
// mount, and the run installs everything; then neither holds an error.
TEST_F(PartitionCheck, UncleanPartitionsArePreenedOnceAndTheRunSucceeds)
{
    struct Row {
        const char *name;
        std::vector<std::string> unclean; // marked "not cleanly unmounted" (state 0)
        bool errorMark;                   // marked clean but with an error (state 3)
    };
    const Row rows[] = {
        {"both clean: no check", {}, false},
        {"the boot partition", {kBoot}, false},
        {"the factory partition", {kFactory}, false},
        {"both, one with an error mark", {kFactory, kBoot}, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        UpgradeAppliance a;
        sandbox::Appliance &app = a.App();
        Patch patch = patch_fixture::BuildPatch(app);
        RecordE2fsck(app);
        std::vector<std::vector<std::string>> want;
        for (const std::string &node : row.unclean) {
            uint16_t state = row.errorMark && node == kFactory ? 3 : 0;
            ASSERT_TRUE(vemotest::Ext2StateSet(app.LoopDevice(node), state)) << node;
            want.push_back({"-p", node});
        }
        RunResult r = app.Run({}, Quick());
        EXPECT_EQ(0, r.status) << r.LogText();
        EXPECT_TRUE(r.Logged(kCongratulations));
        // Each is checked once, before its first mount.
        std::vector<std::vector<std::string>> checks = Checks(app);
        std::sort(checks.begin(), checks.end());
        EXPECT_EQ(want, checks) << r.LogText();
        // The update log holds the check's lines and e2fsck's own summary
        // ("DEVICE: USED/ALL files, ...").
        std::string updateLog = app.TryReadFile("/var/log/vemoupdate.log").value_or("");
        for (const std::string &node : row.unclean) {
            EXPECT_EQ(1u, r.LogContaining(node + " was not cleanly unmounted, checking it with "
                                                 "/sbin/e2fsck")
                              .size())
                << r.LogText();
            for (const std::string &line :
                 {"\t" + node + " was not cleanly unmounted, checking it with /sbin/e2fsck\n",
                  "\t" + node + ": ", "\t" + node + " checked by /sbin/e2fsck (exit "}) {
                EXPECT_NE(std::string::npos, updateLog.find(line)) << line << updateLog;
            }
        }
        for (const auto &[name, content] : patch.images) {
            EXPECT_TRUE(a.Boot(name) == content) << name;
        }
        EXPECT_EQ("", a.BootCheck());
        EXPECT_TRUE(a.Factory("EFI/boot/VemoBootLoader.efi") == patch.loader);
        for (const char *node : {kBoot, kFactory}) {
            EXPECT_EQ(0, vemotest::Ext2CheckReadOnly(app.LoopDevice(node))) << node;
        }
    }
}

// Damage a preen does not repair (two files on one block): the partition is
// never mounted read-write. The factory partition: the flash stage fails
// (21) and rolls the boot images back; the loader stays as it was.
TEST_F(PartitionCheck, DamageThePreenCannotRepairIsNeverWritten)
{
    UpgradeAppliance a;
    sandbox::Appliance &app = a.App();
    patch_fixture::BuildPatch(app);
    RecordE2fsck(app);
    ASSERT_TRUE(vemotest::Ext2SharedBlockMake(app.LoopDevice(kFactory)));
    RunResult r = app.Run({}, Quick());
    EXPECT_EQ(21, r.status) << r.LogText();
    EXPECT_FALSE(r.Logged(kCongratulations));
    EXPECT_FALSE(r.LogContaining("/dev/vemoboot1 holds errors that /sbin/e2fsck could not repair "
                                 "(exit 4): not mounted")
                     .empty())
        << r.LogText();
    EXPECT_FALSE(r.LogContaining("refused to mount damaged boot device /dev/vemoboot1 /tmp/bootmnt")
                     .empty());
    EXPECT_TRUE(r.Logged("fail to upgrade factory partition")) << r.LogText();
    // Every attempt to mount it checked it again, and none went further.
    for (const std::vector<std::string> &call : Checks(app)) {
        EXPECT_EQ((std::vector<std::string>{"-p", kFactory}), call);
    }
    EXPECT_FALSE(Checks(app).empty());
    EXPECT_EQ("", a.BootHoldsOld()) << r.LogText();
    EXPECT_NE(0, vemotest::Ext2CheckReadOnly(app.LoopDevice(kFactory)));
    EXPECT_TRUE(a.Factory("EFI/boot/VemoBootLoader.efi") == a.Old().loader);
}

} // namespace
