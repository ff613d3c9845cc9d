// The power cut after every single write request of a step to the boot or
// the factory partition (ext2, no journal), on an appliance whose
// partitions and volume are fault disks and whose boot partition holds a
// key vault sealed with the old key. The steps: the vault's re-seal
// ("-k pre"), the install of the boot images, the rollback's restore of the
// images, the factory step (the loader), the rollback's restore of the
// loader, a group update's copy onto the factory partition ("-g"), and the
// images' install and restore again on a boot partition that keeps only a
// few blocks free beyond what the new images take in the old ones' place,
// and the factory step, the loader's restore and a group update's factory
// step on a factory partition kept as tight.
// Each row cuts the power right after the N-th write request of its step to
// its partition (counted from the step's start to the end of the run),
// boots the appliance again and runs what an appliance runs next: a
// re-seal, an upgrade whose BIOS step fails (21, rollback) and one that
// succeeds. Then the vault is the old or the new one, whole; the boot
// partition holds the complete old or new set after the rollback and the
// new one at the end; the factory partition a loader that matches its manifest;
// "e2fsck -fn" of both partitions finds nothing but leaked blocks; the
// last run ends 0 and leaves no "*.new" or "*.old" on either partition.
//
// The rows come from a first count of each step's writes, in a run on
// passing fault disks: under ctest the case PowerCutSweepCounts.OfEachStep
// makes the counts once and leaves them in the file that VEMO_SWEEP_COUNTS
// names; a row run on its own counts its step itself. The table holds a
// fixed number of rows a step (Step::rows); a row past the step's count is
// skipped, and the count case fails when a step has more writes than rows. The rows whose N
// is a multiple of kSampleEvery are the "Sampled/" cases of the default set;
// the others are the "Sweep/" cases, under the ctest label "sweep".
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixture/patch_fixture.h"
#include "fixture/trigger_fixture.h"
#include "fixture/vault_fixture.h"
#include "sandbox.h"

using patch_fixture::Patch;
using patch_fixture::UpgradeAppliance;
using sandbox::RunResult;
using vault_fixture::kBoot;
using vault_fixture::kVault;

namespace {

const char kFactory[] = "/dev/vemoboot1";

// The run that a row cuts.
enum class CutRun {
    kReseal,    // "-k pre"
    kUpgrade,   // an upgrade that succeeds
    kBiosFails, // an upgrade whose BIOS step fails: the rollback
    kGroup,     // a group update ("-g") that succeeds, its patch holding ".update_vemoboot1"
};

struct Step {
    const char *name;
    const char *disk; // the partition's node
    CutRun run;
    // The tool call that starts the step (the tool, and a shell case
    // pattern of its arguments), or nullptr: the run's start (no write of
    // the partition comes before the step).
    const char *tool;
    const char *start;
    int rows; // rows in the table: N = 0 .. rows - 1
    // The boot partition of kTightBootMiB with kTightSpare blocks free
    // beyond what the patch's images take in the old ones' place.
    bool tightBoot = false;
    // The factory partition of kTightFactoryMiB with kTightFactorySpare
    // blocks free beyond what the step's new files take in the old ones'
    // place.
    bool tightFactory = false;
};

// A boot partition with room for the patch's images copied over the old
// ones, but not for a second copy of zImage or rd.gz beside the old one:
// filled so that kTightSpare blocks stay free beyond the new images' and
// the one block for the folder's entries.
constexpr unsigned kTightBootMiB = 1;
constexpr unsigned kTightFactoryMiB = 1;
constexpr long long kTightSpare = 2;
// The factory partition's files lie in two folders (its top and
// "EFI/boot"): room for what a plan keeps for each, far less than the
// loader or an image takes.
constexpr long long kTightFactorySpare = 8;

// The restore's first copy out of the backup folder.
const char kRestoreStart[] = "*\" -f /volume1/vemob@ckup/\"*";

const Step kSteps[] = {
    {"vault_reseal", kBoot, CutRun::kReseal, nullptr, nullptr, 32},
    // The manifest's lines of the first image, read before anything of the
    // install is written.
    {"image_install", kBoot, CutRun::kUpgrade, "grep", "*\" -e zImage checksum.vemo \"*", 152},
    // The BIOS step's last call: the rollback mounts the boot partition
    // and restores the images next.
    {"image_restore", kBoot, CutRun::kBiosFails, "/sbin/rmmod", "*\" lfdd_drv \"*", 152},
    {"factory_step", kFactory, CutRun::kUpgrade, nullptr, nullptr, 112},
    // The loader is restored after the images; the factory partition is
    // not written in between.
    {"loader_restore", kFactory, CutRun::kBiosFails, "cp", kRestoreStart, 64},
    // The factory step's check of the loader it wrote: the group update's
    // copy comes next.
    {"group_copy", kFactory, CutRun::kGroup, "cksum",
     "*\" /tmp/bootmnt/EFI/boot/\"*\"VemoBootLoader.efi \"*", 128},
    // The images' install and restore on the tight boot partition, where
    // the old image goes before the new one is written.
    {"image_install_tight", kBoot, CutRun::kUpgrade, "grep", "*\" -e zImage checksum.vemo \"*", 152,
     true},
    {"image_restore_tight", kBoot, CutRun::kBiosFails, "/sbin/rmmod", "*\" lfdd_drv \"*", 168,
     true},
    // The factory step, the loader's restore and a group update's factory
    // step (the loader, then the images) on the tight factory partition,
    // where each old file goes aside onto the volume before its new
    // version is written.
    {"factory_step_tight", kFactory, CutRun::kUpgrade, nullptr, nullptr, 128, false, true},
    {"loader_restore_tight", kFactory, CutRun::kBiosFails, "cp", kRestoreStart, 96, false, true},
    {"group_factory_tight", kFactory, CutRun::kGroup, nullptr, nullptr, 256, false, true},
};
// Every k-th write is in the default set: a row takes about 3 s on two
// processors, and the steps write some 750 times, so the default set's
// rows add some three minutes of case time there.
constexpr int kSampleEvery = 12;

// The disk's name at the fault disk ("vemoboot2").
std::string DiskName(const char *node)
{
    std::string s = node;
    return s.substr(s.rfind('/') + 1);
}

std::vector<std::string> Args(CutRun run)
{
    if (run == CutRun::kGroup) {
        return {"-g"};
    }
    return run == CutRun::kReseal ? std::vector<std::string>{"-k", "pre"}
                                  : std::vector<std::string>{};
}

int ExpectedStatus(CutRun run) { return run == CutRun::kBiosFails ? 21 : 0; }

// The sealed vault of the default facts, once per process.
const std::string &LegacyVault()
{
    static const std::string vault = vault_fixture::Sealed(vemotest::VaultFacts(), "legacy");
    return vault;
}

// The upgrade appliance on fault disks with its patch, a vault on the boot
// partition that the old key opens, the facts of its key, an installed
// build whose re-seal is due, and the packages' library copies. For a
// group update's row the factory partition holds an older copy of each
// file that the patch then copies there.
struct SweepAppliance {
    UpgradeAppliance a;
    Patch patch;
    vemotest::VaultFacts facts;
    // What a group update copies onto the factory partition, under its
    // names there: the patch's files, and the older ones there before.
    patch_fixture::Files groupNew, groupOld;

    explicit SweepAppliance(CutRun run = CutRun::kUpgrade, bool tightBoot = false,
                            bool tightFactory = false)
        : a(Spec(tightBoot, tightFactory))
    {
        sandbox::Appliance &app = a.App();
        app.SetKey("/etc.defaults/VERSION", "buildnumber", "23722");
        app.SetKernel("vemo_serial", facts.serial + "\n");
        app.SetKernel("vemo_internal_netif_num", std::to_string(facts.count) + "\n");
        app.SetKernel("vemo_mac_addresses", facts.macs);
        app.SetProcFile("cpuinfo", facts.cpuinfo);
        for (const std::string &copy : vault_fixture::LibraryCopies()) {
            app.WriteFile(copy, "ELF");
        }
        const std::string dir = app.MountDisk(kBoot);
        std::ofstream(dir + kVault, std::ios::binary) << LegacyVault();
        chmod((dir + kVault).c_str(), 0400);
        app.UnmountDisk(kBoot);
        patch_fixture::PatchSpec patchSpec;
        if (run == CutRun::kGroup) {
            patchSpec.extra = patch_fixture::GroupFactoryPatchFiles();
            groupOld = patch_fixture::GroupFactoryOldAdd(app);
        }
        patch = patch_fixture::BuildPatch(app, patchSpec);
        if (run == CutRun::kGroup) {
            groupNew = patch_fixture::GroupFactoryNew(patch);
        }
        if (tightBoot) {
            TightFill();
        }
        if (tightFactory) {
            TightFactoryFill();
        }
    }

    // The factory partition keeps kTightFactorySpare blocks free beyond what the
    // loader's files (and a group update's) take in the old ones' place.
    void TightFactoryFill()
    {
        const long long more = patch_fixture::FactoryBlocksMore(a, patch, groupNew);
        const std::string why =
            patch_fixture::PartitionFill(a.App(), kFactory, more + kTightFactorySpare);
        if (!why.empty()) {
            ADD_FAILURE() << "the tight factory partition: " << why;
        }
    }

    // The obsolete files that a run removes before the images go first, so
    // that no run finds more room than the fill leaves.
    void TightFill()
    {
        std::vector<std::string> obsolete;
        for (const auto &[name, content] : a.Old().bootExtra) {
            obsolete.push_back(name);
        }
        const long long cFree = patch_fixture::BootBlocksMore(a, patch) + 1 + kTightSpare;
        const std::string why = patch_fixture::PartitionFill(a.App(), kBoot, cFree, obsolete);
        if (!why.empty()) {
            ADD_FAILURE() << "the tight boot partition: " << why;
        }
    }

    static patch_fixture::ApplianceSpec Spec(bool tightBoot, bool tightFactory)
    {
        patch_fixture::ApplianceSpec spec;
        spec.faultyDisks = true;
        if (tightBoot) {
            spec.bootMiB = kTightBootMiB;
        }
        if (tightFactory) {
            spec.factoryMiB = kTightFactoryMiB;
        }
        return spec;
    }

    sandbox::Appliance &App() { return a.App(); }

    // The patch's BIOS image makes the BIOS step fail.
    void BiosFails(bool fails)
    {
        sandbox::Appliance &app = a.App();
        if (fails) {
            app.WriteFile(app.PatchDir() + "/bios.ROM", "rom\n");
        } else {
            app.Remove(app.PatchDir() + "/bios.ROM");
        }
        app.SyncDisks();
    }

    // Writes the control line ("count", "cutafter 7") of the step's disk at
    // the step's start.
    void Arm(const Step &step, const std::string &line)
    {
        sandbox::Appliance &app = a.App();
        if (step.start != nullptr) {
            trigger_fixture::AddTriggers(
                app, {{step.tool, step.start,
                       "echo '" + DiskName(step.disk) + " " + line + "' > /.fault/ctl"}});
        } else if (line == "count") {
            app.CountDiskWrites(step.disk);
        } else {
            app.CutAfterWrites(step.disk, std::stol(line.substr(line.find(' ') + 1)));
        }
    }

    void Disarm(const Step &step)
    {
        if (step.start != nullptr) {
            trigger_fixture::RemoveTriggers(a.App(), step.tool);
        }
    }

    // "" when the vault is the old or the new one, whole.
    std::string VaultProblem()
    {
        std::optional<std::string> vault = a.App().ReadDiskFile(kBoot, kVault);
        if (!vault) {
            return "the vault is gone";
        }
        std::string key = vault_fixture::OpensWith(facts, *vault);
        if (key != "legacy" && key != "current") {
            return "the vault (" + std::to_string(vault->size()) + " bytes) opens with: " + key;
        }
        return "";
    }

    // "" when the factory partition holds a loader that its manifest lists.
    std::string FactoryProblem()
    {
        sandbox::DiskHold held(a.App(), kFactory);
        std::optional<std::string> manifest = a.Factory("EFI/boot/checksum.vemo");
        if (!manifest) {
            return "no EFI/boot/checksum.vemo";
        }
        if (manifest->find("VemoBootLoader.efi") == std::string::npos) {
            return "the manifest lists no loader";
        }
        return patch_fixture::CheckManifest(
            *manifest, [&](const std::string &name) { return a.Factory("EFI/boot/" + name); });
    }

    // "" when the factory partition holds the patch's copy of each file of
    // a group update or (`oldToo`) the whole one it replaces.
    std::string GroupCopyProblem(bool oldToo)
    {
        sandbox::DiskHold held(a.App(), kFactory);
        for (const auto &[name, content] : groupNew) {
            std::optional<std::string> held = a.Factory(name);
            if (held != content && !(oldToo && held == patch_fixture::Find(groupOld, name))) {
                return name + " is " +
                       (held ? std::to_string(held->size()) + " bytes of another file" : "missing");
            }
        }
        return "";
    }
};

// The first word of each of a "Block bitmap differences:" (or inode) line's
// items is '-' when the bitmap calls used what nothing uses: a leak.
bool OnlyLeaks(const std::string &items)
{
    std::istringstream words(items);
    std::string word;
    bool any = false;
    while (words >> word) {
        if (word[0] != '-') {
            return false;
        }
        any = true;
    }
    return any;
}

// The lines of "e2fsck -fn" of the partition that report a finding, and
// its exit status (0: nothing found, 4: errors left).
struct Fsck {
    int status = 0;
    std::vector<std::string> findings;
};

Fsck FsckOf(sandbox::Appliance &app, const char *node)
{
    RunResult r = app.RunCommand({"/sbin/e2fsck", "-fn", node});
    Fsck fsck;
    fsck.status = r.status;
    const std::string device = std::string(node) + ": ";
    std::istringstream lines(r.out + r.err);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.rfind("e2fsck ", 0) != 0 && line.rfind("Pass ", 0) != 0 &&
            line != "Fix? no" && line.rfind(device, 0) != 0) {
            fsck.findings.push_back(line);
        }
    }
    return fsck;
}

// The first findings, for a message: "clean" when none.
std::string FsckFindings(sandbox::Appliance &app, const char *node)
{
    Fsck fsck = FsckOf(app, node);
    if (fsck.status == 0) {
        return "clean";
    }
    const size_t shown = std::min<size_t>(fsck.findings.size(), 6);
    std::string text;
    for (size_t i = 0; i < shown; i++) {
        text += (i == 0 ? "" : " | ") + fsck.findings[i];
    }
    if (shown < fsck.findings.size()) {
        text += " | (" + std::to_string(fsck.findings.size() - shown) + " more)";
    }
    return text;
}

// What "e2fsck -fn" of the partition finds beyond leaked blocks and inodes
// (bitmaps that call used what nothing uses, and the free counts that
// follow): "" when nothing.
std::string FsckProblem(sandbox::Appliance &app, const char *node)
{
    Fsck fsck = FsckOf(app, node);
    if (fsck.status == 0) {
        return "";
    }
    std::string problems;
    for (const std::string &line : fsck.findings) {
        const bool bitmap = line.rfind("Block bitmap differences:", 0) == 0 ||
                            line.rfind("Inode bitmap differences:", 0) == 0;
        if ((bitmap && OnlyLeaks(line.substr(line.find(':') + 1))) ||
            line.rfind("Free blocks count wrong", 0) == 0 ||
            line.rfind("Free inodes count wrong", 0) == 0) {
            continue;
        }
        problems += line + "\n";
    }
    // Exit status 4 (errors left) with leaks only; anything else is a problem.
    if (problems.empty() && fsck.status != 4) {
        problems = "e2fsck ended " + std::to_string(fsck.status) + "\n";
    }
    return problems.empty() ? "" : std::string(node) + ":\n" + problems;
}

// The names "*.new" and "*.old" on the partition, which a replacement
// gives its files only while it runs: "" when there are none.
std::string NamesLeft(sandbox::Appliance &app, const char *node)
{
    const std::string dir = app.MountDisk(node);
    std::string names;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir)) {
        const std::string name = entry.path().filename();
        if (name.ends_with(".new") || name.ends_with(".old")) {
            names += " " + entry.path().string().substr(dir.size());
        }
    }
    app.UnmountDisk(node);
    return names.empty() ? "" : std::string(node) + " holds" + names;
}

// The step's write requests to its partition, from its start to the end of
// a run on passing disks.
long CountWrites(const Step &step)
{
    SweepAppliance s(step.run, step.tightBoot, step.tightFactory);
    sandbox::Appliance &app = s.App();
    s.Arm(step, "count");
    s.BiosFails(step.run == CutRun::kBiosFails);
    RunResult r = app.Run(Args(step.run), trigger_fixture::Quick());
    EXPECT_EQ(ExpectedStatus(step.run), r.status) << step.name << "\n" << r.LogText();
    return app.DiskWrites(step.disk);
}

std::string SharedCountsPath()
{
    const char *path = getenv("VEMO_SWEEP_COUNTS");
    return path ? path : "";
}

// The counts of the shared file, by step; empty when there is none.
std::map<std::string, long> SharedCounts()
{
    std::map<std::string, long> counts;
    const std::string path = SharedCountsPath();
    if (path.empty()) {
        return counts;
    }
    std::ifstream in(path);
    std::string name;
    long n = 0;
    while (in >> name >> n) {
        counts[name] = n;
    }
    return counts;
}

long StepWrites(const Step &step)
{
    std::map<std::string, long> counts = SharedCounts();
    auto it = counts.find(step.name);
    return it != counts.end() ? it->second : CountWrites(step);
}

TEST(PowerCutSweepCounts, OfEachStep)
{
    std::string why;
    if (!sandbox::Supported(&why)) {
        GTEST_SKIP() << why;
    }
    std::string text;
    for (const Step &step : kSteps) {
        long n = CountWrites(step);
        RecordProperty(step.name, static_cast<int>(n));
        std::printf("%s: %ld write requests to %s\n", step.name, n, step.disk);
        EXPECT_GT(n, 0) << step.name;
        EXPECT_LE(n, step.rows) << step.name << ": more writes than rows in the table";
        text += std::string(step.name) + " " + std::to_string(n) + "\n";
    }
    const std::string path = SharedCountsPath();
    if (!path.empty()) {
        const std::string part = path + ".part";
        std::ofstream(part) << text;
        ASSERT_EQ(0, std::rename(part.c_str(), path.c_str())) << path;
    }
}

// (step, N): the power is cut right after the step's N-th write request.
using Row = std::pair<int, int>;

class PowerCutSweep : public testing::TestWithParam<Row> {
  protected:
    void SetUp() override
    {
        std::string why;
        if (!sandbox::Supported(&why)) {
            GTEST_SKIP() << why;
        }
    }
};

TEST_P(PowerCutSweep, CutThenTheNextRuns)
{
    const Step &step = kSteps[GetParam().first];
    const int n = GetParam().second;
    const long writes = StepWrites(step);
    ASSERT_LE(writes, step.rows) << step.name << ": more writes than rows in the table";
    // The first line is the reason that scripts/test.sh counts as a skip by
    // design: keep the two in step.
    if (n >= writes) {
        GTEST_SKIP() << "past its step's write count\n"
                     << step.name << " has " << writes << " write requests";
    }
    SweepAppliance s(step.run, step.tightBoot, step.tightFactory);
    sandbox::Appliance &app = s.App();
    s.Arm(step, "cutafter " + std::to_string(n));
    s.BiosFails(step.run == CutRun::kBiosFails);
    sandbox::Process run = app.Start(Args(step.run), trigger_fixture::Quick());
    while (run.Running() && !app.PowerIsCut()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (app.PowerIsCut()) {
        run.Kill(SIGKILL);
    }
    run.Wait();
    // The kernel merges requests as its write-back falls: a run may write
    // one or two fewer than the count. The power then goes off after it.
    if (!app.PowerIsCut()) {
        std::printf("the run ended before its write %d (%ld counted)\n", n + 1, writes);
    }
    s.Disarm(step);
    s.BiosFails(false);
    app.Reboot();
    app.SetKernel("vemo_install_flag", "0"); // what the kernel counts starts again
    // What the cut left on the step's partition, for the failures below.
    SCOPED_TRACE("the cut left on " + std::string(step.disk) + ": " + FsckFindings(app, step.disk));

    RunResult reseal = app.Run({"-k", "pre"}, trigger_fixture::Quick());
    EXPECT_EQ(0, reseal.status) << "the re-seal\n" << reseal.LogText();
    EXPECT_EQ("", s.VaultProblem()) << "after the re-seal\n" << reseal.LogText();

    s.BiosFails(true);
    RunResult failed = app.Run({}, trigger_fixture::Quick());
    EXPECT_EQ(21, failed.status) << "the upgrade whose BIOS step fails\n" << failed.LogText();
    // The set that booted before: the old one, or the new one when the cut
    // came after the run had succeeded.
    EXPECT_TRUE(s.a.BootHoldsOld().empty() || patch_fixture::NewBoot(s.a, s.patch))
        << "after the rollback: " << s.a.BootHoldsOld() << "\n"
        << failed.LogText();
    EXPECT_EQ("", s.FactoryProblem()) << "after the rollback\n" << failed.LogText();
    const bool group = step.run == CutRun::kGroup;
    if (group) {
        EXPECT_EQ("", s.GroupCopyProblem(true)) << "after the rollback\n" << failed.LogText();
    }
    EXPECT_EQ("", s.VaultProblem()) << "after the rollback\n" << failed.LogText();

    s.BiosFails(false);
    // A group update's row runs a group update again: its copy is made on
    // what the cut left. (A group update leaves the volume alone: the
    // upgrade below still unpacks the archive there.)
    if (group) {
        RunResult again = app.Run(Args(step.run), trigger_fixture::Quick());
        EXPECT_EQ(0, again.status) << "the group update\n" << again.LogText();
        EXPECT_EQ("", s.GroupCopyProblem(false)) << "after the group update\n" << again.LogText();
    }
    RunResult last = app.Run({}, trigger_fixture::Quick());
    EXPECT_EQ(0, last.status) << "the upgrade\n" << last.LogText();
    EXPECT_TRUE(patch_fixture::NewBoot(s.a, s.patch)) << s.a.BootCheck();
    EXPECT_TRUE(s.a.Factory("EFI/boot/VemoBootLoader.efi") == s.patch.loader)
        << "not the patch's loader";
    EXPECT_EQ("", s.FactoryProblem());
    EXPECT_EQ("", patch_fixture::VolumeProblem(s.a, s.patch));
    EXPECT_EQ("", s.VaultProblem());
    EXPECT_EQ("", FsckProblem(app, kBoot));
    EXPECT_EQ("", FsckProblem(app, kFactory));
    EXPECT_EQ("", NamesLeft(app, kBoot));
    EXPECT_EQ("", NamesLeft(app, kFactory));
}

std::vector<Row> Rows(bool sampled)
{
    std::vector<Row> rows;
    for (int step = 0; step < static_cast<int>(std::size(kSteps)); step++) {
        for (int n = 0; n < kSteps[step].rows; n++) {
            if ((n % kSampleEvery == 0) == sampled) {
                rows.push_back({step, n});
            }
        }
    }
    return rows;
}

std::string RowName(const testing::TestParamInfo<Row> &info)
{
    char n[8];
    std::snprintf(n, sizeof(n), "%02d", info.param.second);
    return std::string(kSteps[info.param.first].name) + "_" + n;
}

INSTANTIATE_TEST_SUITE_P(Sampled, PowerCutSweep, testing::ValuesIn(Rows(true)), RowName);
INSTANTIATE_TEST_SUITE_P(Sweep, PowerCutSweep, testing::ValuesIn(Rows(false)), RowName);

} // namespace
