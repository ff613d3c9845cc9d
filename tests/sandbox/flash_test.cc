// The flash stage and the immediate options "-f", "-b" and "-a" through the
// real program, against ext2 boot and factory partitions.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "flash_fixture.h"
#include "sandbox.h"

using flash_fixture::Files;
using sandbox::Appliance;
using sandbox::RunResult;

namespace {

const char kVolume[] = "/volume1";
const char kBackup[] = "/volume1/vemob@ckup";

class FlashStage : public testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!sandbox::Supported(&why)) {
            GTEST_SKIP() << why;
        }
        app_ = std::make_unique<Appliance>();
        flash_fixture::SetBootKernel(*app_);
        app_->AddTool("/usr/vemo/sbin/vemo_system_dump");
        app_->AddTool("/sbin/insmod");
        app_->AddTool("/sbin/rmmod");
    }

    Appliance &App() { return *app_; }

    // The boot partition's file, or "<missing>".
    std::string Boot(const std::string &name)
    {
        return App().ReadDiskFile("/dev/vemoboot2", "/" + name).value_or("<missing>");
    }
    std::string Factory(const std::string &name)
    {
        return App().ReadDiskFile("/dev/vemoboot1", "/" + name).value_or("<missing>");
    }
    void ExpectBootHolds(const Files &images)
    {
        for (const auto &[name, content] : images) {
            EXPECT_TRUE(Boot(name) == content) << name << " differs";
        }
        EXPECT_EQ(flash_fixture::Manifest(images), Boot("checksum.vemo"));
    }
    static int Count(const std::vector<std::string> &records, const std::string &record)
    {
        return static_cast<int>(std::count(records.begin(), records.end(), record));
    }

    std::unique_ptr<Appliance> app_;
};

// A normal appliance: old images on the boot partition (and an obsolete
// file), loader version 3 on the factory partition, new images in the patch.
class FlashRun : public FlashStage {
protected:
    void SetUp() override
    {
        FlashStage::SetUp();
        if (IsSkipped()) {
            return;
        }
        flash_fixture::AddBootPartition(App(), old_, {{"i211Tools.tgz", "obsolete"}}, bootMiB_);
        flash_fixture::AddFactoryPartition(App(), "3");
        flash_fixture::WritePatch(App(), new_);
    }
    RunResult Run(const std::vector<std::string> &args) { return App().Run(args); }

    Files old_ = flash_fixture::OldImages();
    Files new_ = flash_fixture::NewImages();
    unsigned bootMiB_ = 16;
};

TEST_F(FlashRun, GroupUpdateWritesTheImagesAndTheirManifest)
{
    App().AddScript(App().PatchDir() + "/uboot_do_upd.sh", "exit 1");
    flash_fixture::ProgressRecorder progress(App());
    RunResult r = Run({"-g"});
    ASSERT_EQ(0, r.code) << r.LogText();
    ExpectBootHolds(new_);
    EXPECT_EQ("<missing>", Boot("i211Tools.tgz"));
    // The boot-loader script failed; the run went on. It saw "-g".
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"-g"}}),
              App().Calls(App().PatchDir() + "/uboot_do_upd.sh"));
    std::vector<std::string> records = progress.Records();
    std::vector<std::string> flash(records.begin(), records.begin() + std::min<size_t>(9, records.size()));
    EXPECT_EQ((std::vector<std::string>{"A:10", "P:0", "P:10", "P:30", "P:40", "P:60", "P:70", "P:80", "P:100"}),
              flash);
    EXPECT_TRUE(r.Logged("==== Start flash update ====")) << r.LogText();
    EXPECT_TRUE(r.Logged("The VemoBoot partitions exist."));
    EXPECT_TRUE(r.Logged("==== Finish flash update ===="));
    // No backup in a group update; the lock is given back.
    EXPECT_FALSE(App().Exists(kBackup));
    EXPECT_EQ("0", App().Kernel("vemo_install_flag").value_or("?"));
    EXPECT_EQ(nullptr, r.MountAt("/tmp/bootmnt"));
}

TEST_F(FlashRun, GroupUpdateStopsAtTheFirstFailedVerificationWithoutRestoring)
{
    flash_fixture::CksumLie(App(), "/tmp/bootmnt/zImage", 1);
    flash_fixture::ProgressRecorder progress(App());
    RunResult r = Run({"-g"});
    EXPECT_EQ(21, r.code) << r.LogText();
    EXPECT_TRUE(r.Logged("failed to verify images, retry 0"));
    EXPECT_FALSE(r.Logged("failed to verify images, retry 1"));
    ExpectBootHolds(new_);
    std::vector<std::string> records = progress.Records();
    EXPECT_EQ(1, Count(records, "P:60"));
    ASSERT_FALSE(records.empty());
    EXPECT_EQ("P:-21", records.back());
}

TEST_F(FlashRun, SmallUpdateBacksUpInstallsOnceAndKeepsTheManifest)
{
    // The dump tool runs inside the install, under the lock: it sees the backup.
    App().AddScript("/usr/vemo/sbin/vemo_system_dump",
                    "mkdir -p /.flash/seen; cp -a /volume1/vemob@ckup/. /.flash/seen/ 2>/dev/null; "
                    "grep -q ' /tmp/bootmnt ' /proc/mounts && touch /.flash/mounted; exit 0");
    flash_fixture::ProgressRecorder progress(App());
    RunResult r = Run({"-r", kVolume});
    ASSERT_EQ(0, r.code) << r.LogText();
    for (const auto &[name, content] : new_) {
        EXPECT_TRUE(Boot(name) == content) << name;
    }
    EXPECT_EQ(flash_fixture::Manifest(old_), Boot("checksum.vemo"));
    for (const auto &[name, content] : old_) {
        EXPECT_TRUE(App().ReadFile("/.flash/seen/" + name) == content) << name;
    }
    EXPECT_TRUE(App().Exists("/.flash/mounted"));
    EXPECT_FALSE(App().Exists(kBackup)) << "removed after success";
    std::vector<std::string> records = progress.Records();
    EXPECT_EQ(1, Count(records, "P:60"));
    EXPECT_EQ(1, Count(records, "P:70"));
}

class FlashRunSmallPartition : public FlashRun {
protected:
    void SetUp() override
    {
        bootMiB_ = 4;
        new_[1].second = flash_fixture::RandomBytes(3500 << 10, 12);
        FlashRun::SetUp();
    }
};

TEST_F(FlashRunSmallPartition, InstallFailureRestoresAtOnce)
{
    App().WriteFile(std::string(kBackup) + "/vendor", "left by an earlier run");
    RunResult r = Run({"-r", kVolume});
    EXPECT_EQ(16, r.code) << r.LogText();
    EXPECT_TRUE(r.Logged("fail to install patch."));
    EXPECT_TRUE(r.Logged("failed to install images"));
    ExpectBootHolds(old_);
    EXPECT_EQ("<missing>", Boot("i211Tools.tgz")) << "obsolete files go before the images";
    // Plain end: the backup stays, made afresh.
    EXPECT_TRUE(App().Exists(std::string(kBackup) + "/zImage"));
    EXPECT_FALSE(App().Exists(std::string(kBackup) + "/vendor"));
}

} // namespace
