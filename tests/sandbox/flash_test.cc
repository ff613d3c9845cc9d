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
        for (const char *tool : {"/sbin/insmod", "/sbin/rmmod"}) {
            // Not through a link the host may have there (both to one program).
            if (app_->Exists(tool)) {
                app_->Remove(tool);
            }
            app_->AddTool(tool);
        }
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
    std::vector<std::string> flash(records.begin(),
                                   records.begin() + std::min<size_t>(9, records.size()));
    EXPECT_EQ((std::vector<std::string>{"A:10", "P:0", "P:10", "P:30", "P:40", "P:60", "P:70",
                                        "P:80", "P:100"}),
              flash);
    EXPECT_TRUE(r.Logged("==== Start flash update ====")) << r.LogText();
    EXPECT_TRUE(r.Logged("The VemoBoot partitions exist."));
    EXPECT_TRUE(r.Logged("==== Finish flash update ===="));
    // No backup in a group update; the lock is given back.
    EXPECT_FALSE(App().Exists(kBackup));
    EXPECT_EQ("0", App().Kernel("vemo_install_flag").value_or("?"));
    EXPECT_EQ(nullptr, r.MountAt("/tmp/bootmnt"));
}

TEST_F(FlashRun, VendorImageKeepsOneNameAndScratchFilesFollowNoLink)
{
    // The patch spells the vendor image "vender"; on the boot partition and
    // in its manifest it is "vendor". A line of another file whose name
    // matches "rd.gz" only as a pattern is not collected.
    std::string vendor = flash_fixture::RandomBytes(8 << 10, 14);
    flash_fixture::WritePatch(App(),
                              {new_[0], new_[1], new_[2], {"vender", vendor}, {"rdXgz", "other"}});
    App().WriteFile("/etc/victim", "keep");
    App().Symlink("/etc/victim", "/tmp/checksum.vemo.tmp");
    App().Symlink("/etc/victim", "/tmp/cksum.tmp");
    RunResult r = Run({"-g"});
    ASSERT_EQ(0, r.code) << r.LogText();
    EXPECT_TRUE(Boot("vendor") == vendor);
    EXPECT_EQ("<missing>", Boot("vender"));
    Files installed = new_;
    installed.insert(installed.begin() + 2, {"vendor", vendor});
    ExpectBootHolds(installed);
    EXPECT_EQ("keep", App().ReadFile("/etc/victim"));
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
    // An earlier failed run left a vendor image in the backup folder; this
    // patch brings one that the boot partition did not have.
    App().WriteFile(std::string(kBackup) + "/vendor", "left by an earlier run");
    App().WriteFile(App().PatchDir() + "/vender", "new vendor image");
    RunResult r = Run({"-r", kVolume});
    EXPECT_EQ(16, r.code) << r.LogText();
    EXPECT_TRUE(r.Logged("fail to install patch."));
    EXPECT_TRUE(r.Logged("failed to install images"));
    ExpectBootHolds(old_);
    EXPECT_EQ("<missing>", Boot("vendor")) << "not there before the run";
    EXPECT_EQ("<missing>", Boot("i211Tools.tgz")) << "obsolete files go before the images";
    // Plain end: the backup stays, made afresh.
    EXPECT_TRUE(App().Exists(std::string(kBackup) + "/zImage"));
    EXPECT_FALSE(App().Exists(std::string(kBackup) + "/vendor"));
}

} // namespace

namespace {

// "-f": the factory partition's boot loader from the patch folder.
class FactoryOption : public FlashStage {
  protected:
    void SetUp() override
    {
        FlashStage::SetUp();
        if (IsSkipped()) {
            return;
        }
        flash_fixture::AddFactoryPartition(App(), "3", oldLoader_);
    }
    // The patch's loader files, GRUB_VER and manifest; `loaderName` is the
    // file the manifest line names.
    void WriteLoaderPatch(const std::string &file, const std::string &version)
    {
        flash_fixture::WritePatch(
            App(), {{file, loader_}, {"GRUB_VER", "GRUB_VERSION=\"" + version + "\"\n"}});
    }
    RunResult Run() { return App().Run({"-f", App().PatchDir()}); }

    std::string oldLoader_ = flash_fixture::RandomBytes(64 << 10, 21);
    std::string loader_ = flash_fixture::RandomBytes(70 << 10, 22);
};

TEST_F(FactoryOption, NewerLoaderIsWrittenWithItsManifestLineAndVersion)
{
    WriteLoaderPatch("VemoBootLoader.efi", "4");
    RunResult r = Run();
    ASSERT_EQ(0, r.code) << r.LogText();
    EXPECT_TRUE(Factory("EFI/boot/VemoBootLoader.efi") == loader_);
    EXPECT_EQ(flash_fixture::ManifestLine("VemoBootLoader.efi", loader_),
              Factory("EFI/boot/checksum.vemo"));
    EXPECT_EQ("GRUB_VERSION=\"4\"\n", Factory("GRUB_VER"));
    EXPECT_EQ(nullptr, r.MountAt("/tmp/bootmnt"));
    EXPECT_EQ("0", App().Kernel("vemo_install_flag").value_or("?"));
}

TEST_F(FactoryOption, EqualVersionWritesNothing)
{
    WriteLoaderPatch("VemoBootLoader.efi", "3");
    RunResult r = Run();
    ASSERT_EQ(0, r.code) << r.LogText();
    EXPECT_TRUE(Factory("EFI/boot/VemoBootLoader.efi") == oldLoader_);
}

TEST_F(FactoryOption, OldModelTakesItsOwnLoaderAlsoWithoutTheJSuffix)
{
    // The hardware version line keeps its newline when it holds no "-j".
    App().SetKernel("vemo_hw_version", "KT473+\n");
    WriteLoaderPatch("grub.oldmodel", "4");
    App().WriteFile(App().PatchDir() + "/VemoBootLoader.efi", "the loader of the other models");
    RunResult r = Run();
    ASSERT_EQ(0, r.code) << r.LogText();
    EXPECT_TRUE(Factory("EFI/boot/VemoBootLoader.efi") == loader_);
    EXPECT_EQ(flash_fixture::ManifestLine("VemoBootLoader.efi", loader_),
              Factory("EFI/boot/checksum.vemo"));
}

TEST_F(FactoryOption, DamagedLoaderIsRewrittenOnEveryAttemptThenFails)
{
    WriteLoaderPatch("VemoBootLoader.efi", "4");
    // The loader changes after its manifest line was made.
    std::string damaged = loader_;
    damaged[100] ^= 0x55;
    App().WriteFile(App().PatchDir() + "/VemoBootLoader.efi", damaged);
    RunResult r = Run();
    EXPECT_EQ(21, r.code) << r.LogText();
    for (int attempt = 0; attempt < 5; attempt++) {
        EXPECT_TRUE(r.Logged("failed to verify images, retry " + std::to_string(attempt)))
            << attempt;
    }
    // The version file already says 4 after the first write: the retries
    // must not take that as "nothing to do".
    EXPECT_EQ(5u, r.LogContaining("VEMOFactoryVerifyPatch").size()) << r.LogText();
}

TEST_F(FactoryOption, FolderThatCannotBeEnteredEndsWith3)
{
    RunResult r = App().Run({"-f", "/nonexistent"});
    EXPECT_EQ(3, r.code) << r.LogText();
    EXPECT_TRUE(r.Logged("fail to chdir, errno = 2, No such file or directory")) << r.LogText();
}

// "-b": the BIOS through the patch's flasher and kernel modules.
class BiosOption : public FlashStage {
  protected:
    void SetUp() override
    {
        FlashStage::SetUp();
        if (IsSkipped()) {
            return;
        }
        const std::string dir = App().PatchDir();
        App().MakeDir("/lib/modules");
        App().WriteFile(dir + "/bios.ROM", flash_fixture::RandomBytes(4096, 31));
        App().WriteFile(dir + "/platform.ini", "[platform]\n");
        App().WriteFile(dir + "/isfl_drv_x64.ko", "isfl module");
        App().WriteFile(dir + "/lfdd_drv.ko", "lfdd module");
        App().AddScript(dir + "/H2OFFT-Lx64",
                        "pwd > /.flash/tool_cwd; exit $(cat /.flash/tool_status)");
        ToolExits(0);
    }
    void ToolExits(int status)
    {
        App().WriteFile("/.flash/tool_status", std::to_string(status) + "\n");
    }
    RunResult Run() { return App().Run({"-b", App().PatchDir()}); }
    std::vector<std::vector<std::string>> Calls(const std::string &tool)
    {
        return App().Calls(tool);
    }
    using Args = std::vector<std::vector<std::string>>;
};

TEST_F(BiosOption, FlashesThroughTheModulesAndUnloadsThem)
{
    RunResult r = Run();
    ASSERT_EQ(0, r.code) << r.LogText();
    EXPECT_EQ((Args{{"bios.ROM", "-BIOS", "-ALL", "-N"}}),
              Calls(App().PatchDir() + "/H2OFFT-Lx64"));
    EXPECT_EQ(App().PatchDir() + "\n", App().ReadFile("/.flash/tool_cwd"));
    EXPECT_EQ((Args{{"/lib/modules/isfl_drv_x64.ko"}, {"/lib/modules/lfdd_drv.ko"}}),
              Calls("/sbin/insmod"));
    EXPECT_EQ((Args{{"isfl_drv"}, {"lfdd_drv"}}), Calls("/sbin/rmmod"));
    EXPECT_EQ("isfl module", App().ReadFile("/lib/modules/isfl_drv_x64.ko"));
    EXPECT_EQ("lfdd module", App().ReadFile("/lib/modules/lfdd_drv.ko"));
    struct {
        const char *node;
        unsigned major, minor;
    } nodes[] = {{"/dev/mem", 1, 1}, {"/dev/isfl", 100, 0}};
    for (const auto &n : nodes) {
        struct stat st = App().Stat(n.node);
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << n.node;
        EXPECT_EQ(0640u, st.st_mode & 07777) << n.node;
        EXPECT_EQ(makedev(n.major, n.minor), st.st_rdev) << n.node;
    }
    // A second run finds the nodes and the modules in place.
    EXPECT_EQ(0, Run().code);
}

TEST_F(BiosOption, ToolExitStatuses)
{
    struct {
        int status;
        int code;
    } cases[] = {{5, 0}, {7, 0}, {6, 21}, {1, 21}};
    for (const auto &c : cases) {
        ToolExits(c.status);
        RunResult r = Run();
        EXPECT_EQ(c.code, r.code) << c.status << "\n" << r.LogText();
        EXPECT_EQ(c.code != 0, r.Logged("./H2OFFT-Lx64 bios.ROM -BIOS -ALL -N failed!"))
            << c.status;
        EXPECT_EQ(c.code != 0, r.Logged("fail to upgrade BIOS")) << c.status;
    }
    EXPECT_EQ(8u, Calls("/sbin/rmmod").size()) << "unloaded after every run";
}

TEST_F(BiosOption, MissingFilesOrImage)
{
    App().Remove(App().PatchDir() + "/platform.ini");
    RunResult r = Run();
    EXPECT_EQ(21, r.code) << r.LogText();
    EXPECT_TRUE(r.Logged("Bios upgrade needed file is not exist")) << r.LogText();
    EXPECT_TRUE(Calls("/sbin/insmod").empty());
    EXPECT_TRUE(Calls(App().PatchDir() + "/H2OFFT-Lx64").empty());

    App().Remove(App().PatchDir() + "/bios.ROM");
    r = Run();
    EXPECT_EQ(0, r.code) << r.LogText();
    EXPECT_TRUE(
        r.Logged("No image provided, skip BIOS updating. System updating sequence continue...\n") ||
        r.Logged("No image provided, skip BIOS updating. System updating sequence continue..."))
        << r.LogText();
    EXPECT_EQ((Args{{"isfl_drv"}, {"lfdd_drv"}, {"isfl_drv"}, {"lfdd_drv"}}), Calls("/sbin/rmmod"));
}

// "-a": the recovery patch that an earlier run left on the system partition.
TEST_F(FlashStage, RecoveryPatchCheck)
{
    Files files = flash_fixture::NewImages();
    for (const auto &[name, content] : files) {
        App().WriteFile("/X/.vemo/patch/" + name, content);
    }
    App().WriteFile("/X/.vemo/patch/checksum.vemo", flash_fixture::Manifest(files));
    RunResult r = App().Run({"-a", "/X"});
    EXPECT_EQ(0, r.code) << r.LogText();

    std::string damaged = files[1].second;
    damaged[damaged.size() - 1] ^= 1;
    App().WriteFile("/X/.vemo/patch/rd.gz", damaged);
    r = App().Run({"-a", "/X"});
    EXPECT_EQ(-1, r.code) << r.LogText();
    EXPECT_TRUE(r.Logged("fail to verify recover patch at /X/.vemo/patch")) << r.LogText();
}

} // namespace

namespace {

// A run that is neither small nor group: the analysis passes (a system
// partition of 2.4 GiB in the partition listing), the archive is moved.
class FlashFullRun : public FlashRun {
  protected:
    void SetUp() override
    {
        FlashRun::SetUp();
        if (IsSkipped()) {
            return;
        }
        App().AddTool("/sbin/sfdisk", 0, "/dev/sda1 2048 4982527 4980480 83 Linux\n");
        App().WriteFile(App().PatchDir() + "/hda1.tgz", "system archive");
    }
};

TEST_F(FlashFullRun, VerificationThatFailsTwiceIsRetried)
{
    flash_fixture::CksumLie(App(), "/tmp/bootmnt/zImage", 2);
    flash_fixture::ProgressRecorder progress(App());
    RunResult r = Run({});
    EXPECT_EQ(0, r.code) << r.LogText();
    EXPECT_TRUE(r.Logged("failed to verify images, retry 0"));
    EXPECT_TRUE(r.Logged("failed to verify images, retry 1"));
    EXPECT_FALSE(r.Logged("failed to verify images, retry 2"));
    EXPECT_EQ(3, Count(progress.Records(), "P:60"));
    ExpectBootHolds(new_);
    EXPECT_FALSE(App().Exists(kBackup));
}

TEST_F(FlashFullRun, FiveFailedVerificationsRollBackToTheOldImages)
{
    flash_fixture::CksumLie(App(), "/tmp/bootmnt/zImage", 5);
    flash_fixture::ProgressRecorder progress(App());
    RunResult r = Run({});
    EXPECT_EQ(21, r.code) << r.LogText();
    EXPECT_TRUE(r.Logged("failed to verify images, retry 4"));
    std::vector<std::string> records = progress.Records();
    EXPECT_EQ(5, Count(records, "P:60"));
    ASSERT_FALSE(records.empty());
    EXPECT_EQ("P:-21", records.back());
    ExpectBootHolds(old_);
    EXPECT_FALSE(App().Exists(kBackup)) << "removed after the rollback";
    EXPECT_EQ("0", App().Kernel("vemo_install_flag").value_or("?"));
}

// Starts a run and kills it with SIGKILL in the middle of the install: grep
// collects the manifest lines image by image, and the one for "rd.gz" waits,
// after zImage was written, until the test kills the program.
RunResult KillDuringTheInstall(sandbox::Appliance &app)
{
    app.WriteFile("/usr/libexec/grep.real", app.ReadFile("/usr/bin/grep"), 0755);
    app.WriteFile("/usr/bin/grep",
                  "#!/bin/sh\n"
                  "for a in \"$@\"; do\n"
                  "  if [ \"$a\" = rd.gz ] && [ -e /.flash/hold ]; then\n"
                  "    rm -f /.flash/hold; touch /.flash/held; sleep 120\n"
                  "  fi\n"
                  "done\n"
                  "exec /usr/libexec/grep.real \"$@\"\n",
                  0755);
    app.WriteFile("/.flash/hold", "");
    sandbox::Process process = app.Start({});
    for (int i = 0; i < 600 && !app.Exists("/.flash/held") && process.Running(); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(app.Exists("/.flash/held"));
    process.Kill(SIGKILL);
    return process.Wait();
}

TEST_F(FlashFullRun, KilledDuringTheInstallThenRunAgain)
{
    RunResult killed = KillDuringTheInstall(App());
    EXPECT_EQ(SIGKILL, killed.signal);
    // Half installed: the new kernel image beside the old ramdisk.
    EXPECT_TRUE(Boot("zImage") == flash_fixture::Find(new_, "zImage"));
    EXPECT_TRUE(Boot("rd.gz") == flash_fixture::Find(old_, "rd.gz"));

    RunResult r = Run({});
    EXPECT_EQ(0, r.code) << r.LogText();
    ExpectBootHolds(new_);
}

// After a run killed in the middle of the install, a second run that fails
// too still puts back the images the appliance booted before the first.
TEST_F(FlashFullRun, KilledDuringTheInstallThenFailingAgainRestoresTheFirstImages)
{
    ASSERT_EQ(SIGKILL, KillDuringTheInstall(App()).signal);
    ASSERT_TRUE(Boot("zImage") == flash_fixture::Find(new_, "zImage"));

    flash_fixture::CksumLie(App(), "/tmp/bootmnt/zImage", 100);
    RunResult r = Run({});
    EXPECT_EQ(21, r.code) << r.LogText();
    EXPECT_TRUE(r.Logged("keep the complete backup /volume1/vemob@ckup of an unfinished run"))
        << r.LogText();
    ExpectBootHolds(old_);
}

} // namespace
