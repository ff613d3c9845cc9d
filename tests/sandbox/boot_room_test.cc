// Whole runs on a boot partition with little room: each image written over
// its old version must fit where a copy over it fits, the rollback puts the
// whole old set back, and a copy that fails for room says so in the update
// log. The room table fills a real ext2 boot partition (1 KiB blocks) to an
// exact number of free blocks and runs each kind of run on it: the run ends
// with the whole new set where the new images fit in the old ones' place,
// and with the whole old set, untouched, where they do not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fixture/patch_fixture.h"
#include "fixture/sandbox_test.h"
#include "fixture/trigger_fixture.h"
#include "sandbox.h"
#include "tests/support/free_blocks.h"

using patch_fixture::ApplianceSpec;
using patch_fixture::NewBoot;
using patch_fixture::Patch;
using patch_fixture::PatchFilesReplace;
using patch_fixture::UpgradeAppliance;
using sandbox::RunResult;
using trigger_fixture::AddTriggers;
using trigger_fixture::Quick;

namespace {

class BootRoom : public sandbox::SandboxTest {};

// The patch's zImage and rd.gz replaced by images of the given sizes (KiB).
void ImagesResize(sandbox::Appliance &app, Patch *pPatch, size_t cbZImage, size_t cbRd)
{
    PatchFilesReplace(app, pPatch,
                      {{"zImage", patch_fixture::RandomBytes(cbZImage << 10, 41)},
                       {"rd.gz", patch_fixture::RandomBytes(cbRd << 10, 42)}});
}

// The appliance of these cases: a boot partition of 1 MiB of ext2.
ApplianceSpec TightBoot()
{
    ApplianceSpec spec;
    spec.bootMiB = 1;
    return spec;
}

// The patch with zImage and rd.gz of the given sizes (KiB), and a BIOS
// image whose step fails when asked.
Patch TightPatch(sandbox::Appliance &app, size_t cbZImage, size_t cbRd, bool biosFails)
{
    Patch patch = patch_fixture::BuildPatch(app);
    ImagesResize(app, &patch, cbZImage, cbRd);
    if (biosFails) {
        app.WriteFile(app.PatchDir() + "/bios.ROM", "rom\n");
    }
    return patch;
}

// 1 MiB of ext2 holds the old images (300 KiB zImage, 500 KiB rd.gz) with
// some 150 KiB free: new ones fit copied over them, but a new rd.gz does
// not fit beside the old one. With a zImage that shrinks and an rd.gz that
// grows as much, the old zImage fits back only after the old rd.gz.
TEST_F(BootRoom, TightPartitionUpgradesAndRollsBackWhole)
{
    struct Row {
        const char *name;
        size_t zImageKiB, rdKiB; // the patch's images
        bool biosFails;
        int code;
        bool zImageLater; // the restore writes zImage after rd.gz
    };
    const Row rows[] = {
        {"the upgrade", 310, 520, false, 0, false},
        {"the upgrade whose BIOS step fails", 310, 520, true, 21, false},
        {"zImage shrinks, rd.gz grows: the upgrade", 100, 690, false, 0, false},
        {"zImage shrinks, rd.gz grows: the BIOS step fails", 100, 690, true, 21, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        UpgradeAppliance a(TightBoot());
        sandbox::Appliance &app = a.App();
        Patch patch = TightPatch(app, row.zImageKiB, row.rdKiB, row.biosFails);
        RunResult r = app.Run({}, Quick());
        EXPECT_EQ(row.code, r.status) << r.LogText();
        EXPECT_TRUE(r.Logged("no room for /tmp/bootmnt/rd.gz.new beside /tmp/bootmnt/rd.gz: "
                             "/tmp/bootmnt/rd.gz is removed first"))
            << r.LogText();
        EXPECT_EQ(row.zImageLater, r.Logged("Restoring [zImage] after the others")) << r.LogText();
        if (row.biosFails) {
            EXPECT_EQ("", a.BootHoldsOld()) << r.LogText();
        } else {
            EXPECT_TRUE(NewBoot(a, patch)) << a.BootCheck() << "\n" << r.LogText();
        }
    }
}

// The partition fills up while rd.gz is copied (a file of another writer
// takes the room, and is gone after the copy): the install fails, cp's
// words reach the update log, and the restore puts the old set back.
TEST_F(BootRoom, CopyThatFailsForRoomIsInTheUpdateLog)
{
    UpgradeAppliance a;
    sandbox::Appliance &app = a.App();
    Patch patch = patch_fixture::BuildPatch(app);
    AddTriggers(app, {{"cp", "*\" -f rd.gz /tmp/bootmnt/\"*",
                       "head -c 33554432 /dev/zero > /tmp/bootmnt/filler 2>/dev/null || :"},
                      {"after:cp", "*\" -f rd.gz /tmp/bootmnt/\"*", "rm -f /tmp/bootmnt/filler"}});
    RunResult r = app.Run({}, Quick());
    EXPECT_EQ(16, r.status) << r.LogText();
    const std::string log = app.ReadFile("/var/log/vemoupdate.log");
    EXPECT_NE(std::string::npos, log.find("rd.gz.new': No space left on device")) << log;
    EXPECT_EQ("", a.BootHoldsOld()) << r.LogText();
}

// --- the room table ---

const char kBootDev[] = "/dev/vemoboot2";

// The run of a row.
enum class RoomRun {
    kUpgrade,  // a complete upgrade
    kRollback, // a complete upgrade whose BIOS step fails
    kGroup,    // a group update ("-g"), which keeps no backup
    kSmall,    // a small update ("-r"), which keeps no backup either
};

// The patch's zImage and rd.gz (KiB) against the installed 300 and 500 KiB.
struct RoomImages {
    const char *name;
    size_t zImageKiB, rdKiB;
};
const RoomImages kRoomImages[] = {
    {"swap", 296, 504},   // one frees the room the other takes
    {"grow", 315, 515},   // 30 KiB more in all
    {"shrink", 290, 480}, // fits on a full partition
    // zImage drops below the double-indirect block (268 KiB), rd.gz takes a
    // second block below it (past 524 KiB).
    {"large", 250, 585},
};

struct RoomRow {
    int images; // index in kRoomImages
    RoomRun run;
    long long cFree; // free blocks of the boot partition before the run
};

void PrintTo(const RoomRow &row, std::ostream *os)
{
    *os << kRoomImages[row.images].name << " " << static_cast<int>(row.run) << " " << row.cFree;
}

// The blocks that the patch's images take beyond the installed ones' at
// 1 KiB blocks (grub_cksum.vemo and the manifest keep their size): the row
// fits in place from that many blocks free on.
long long BlocksMore(const RoomImages &images)
{
    auto blocks = [](size_t kib) { return vemotest::Ext2Blocks(kib << 10, 1024); };
    return blocks(images.zImageKiB) + blocks(images.rdKiB) - blocks(300) - blocks(500);
}

// The free counts of a table's rows: a spread, the edge, the counts next to
// it and (unless `nearOnly`) those 3 away from it, up to `most`.
std::set<long long> FreeCounts(std::set<long long> spread, long long edge, long long most,
                               bool nearOnly)
{
    for (long long f : {edge - 3, edge - 1, edge, edge + 1, edge + 3}) {
        const bool near = f >= edge - 1 && f <= edge + 1;
        if (f >= 0 && f <= most && (near || !nearOnly)) {
            spread.insert(f);
        }
    }
    return spread;
}

// A row's name: what changes, the run, the free count.
const char *const kRunNames[] = {"upgrade", "rollback", "group", "small"};

std::string RowName(const char *what, RoomRun run, long long cFree)
{
    return std::string(what) + "_" + kRunNames[static_cast<int>(run)] + "_free" +
           std::to_string(cFree);
}

// The boot table's rows.
std::vector<RoomRow> RoomRows()
{
    std::vector<RoomRow> rows;
    for (int i = 0; i < static_cast<int>(std::size(kRoomImages)); i++) {
        const long long edge = BlocksMore(kRoomImages[i]);
        const std::set<long long> counts = FreeCounts({0, 13, 40}, edge, 40, false);
        for (RoomRun run : {RoomRun::kUpgrade, RoomRun::kRollback, RoomRun::kGroup}) {
            for (long long f : counts) {
                rows.push_back({i, run, f});
            }
        }
    }
    return rows;
}

std::string RoomRowName(const testing::TestParamInfo<RoomRow> &info)
{
    return RowName(kRoomImages[info.param.images].name, info.param.run, info.param.cFree);
}

class BootRoomTable : public sandbox::SandboxTest, public testing::WithParamInterface<RoomRow> {};

// Which set the boot partition holds: "old", "new", or what it holds else.
std::string BootSet(patch_fixture::UpgradeAppliance &a, const Patch &patch)
{
    const std::string old = a.BootHoldsOld();
    if (old.empty()) {
        return "old";
    }
    if (NewBoot(a, patch)) {
        return "new";
    }
    return "neither set: " + old + "; " + a.BootCheck();
}

// The installed images and their manifest.
std::vector<std::string> OldNames(UpgradeAppliance &a)
{
    std::vector<std::string> names;
    for (const auto &[name, content] : a.Old().bootImages) {
        names.push_back(name);
    }
    names.push_back("checksum.vemo");
    return names;
}

// A time no write of a run gives a file.
constexpr time_t kOldTime = 946684800; // 2000-01-01

// A partition filled for a row (patch_fixture::PartitionFill): the blocks
// of the files that the run replaces (`kept`) measured as they lie, and
// those files marked with kOldTime as their change of content.
struct Filled {
    std::string why; // "" when the partition is as asked
    long long cFree = -1;
    long long oldBlocks = 0;

    // What stays free with new files of `newBlocks` in the old ones' place.
    // The folders of these partitions keep room for a few more entries
    // (NAME.new beside NAME), so their entries take no block of their own.
    long long Slack(long long newBlocks) const { return cFree + oldBlocks - newBlocks; }
    std::string Text(long long newBlocks) const
    {
        return std::to_string(cFree) + " blocks free, the old files take " +
               std::to_string(oldBlocks) + ", the new ones " + std::to_string(newBlocks);
    }
};

Filled PartitionFill(sandbox::Appliance &app, const char *dev, long long cFree,
                     const std::vector<std::string> &kept,
                     const std::vector<std::string> &removed = {})
{
    Filled filled;
    filled.why = patch_fixture::PartitionFill(app, dev, cFree, removed);
    filled.cFree = cFree;
    filled.oldBlocks = patch_fixture::PartitionBlocks(app, dev, kept);
    const std::string dir = app.MountDisk(dev);
    for (const std::string &name : kept) {
        const timespec times[2] = {{kOldTime, 0}, {kOldTime, 0}};
        utimensat(AT_FDCWD, (dir + "/" + name).c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    app.UnmountDisk(dev);
    return filled;
}

// "" when each file marked by PartitionFill is still the one marked, else
// the files that were written again.
std::string OldWritten(sandbox::Appliance &app, const char *dev,
                       const std::vector<std::string> &names)
{
    const std::string dir = app.MountDisk(dev);
    std::string written;
    for (const std::string &name : names) {
        struct stat st;
        if (lstat((dir + "/" + name).c_str(), &st) != 0 || st.st_mtime != kOldTime) {
            written += " " + name;
        }
    }
    app.UnmountDisk(dev);
    return written.empty() ? "" : "written again:" + written;
}

// The exit a row ends with, by its Filled::Slack: the plan counts the room
// exactly, so the set goes in wherever it fits and nowhere else.
int Outcome(long long slack, int installed, int refused)
{
    return slack >= 0 ? installed : refused;
}

std::vector<std::string> RunArgs(RoomRun run)
{
    if (run == RoomRun::kSmall) {
        return {"-r", "/volume1"};
    }
    return run == RoomRun::kGroup ? std::vector<std::string>{"-g"} : std::vector<std::string>{};
}

TEST_P(BootRoomTable, WholeSetAtEachFreeCount)
{
    const RoomRow &row = GetParam();
    const RoomImages &images = kRoomImages[row.images];
    UpgradeAppliance a(TightBoot());
    sandbox::Appliance &app = a.App();
    Patch patch = TightPatch(app, images.zImageKiB, images.rdKiB, row.run == RoomRun::kRollback);
    // The obsolete files that a run removes before the images go first, so
    // that the run finds no room but the row's.
    std::vector<std::string> obsolete;
    for (const auto &[name, content] : a.Old().bootExtra) {
        obsolete.push_back(name);
    }
    const Filled filled = PartitionFill(app, kBootDev, row.cFree, OldNames(a), obsolete);
    ASSERT_EQ("", filled.why);
    std::vector<std::string> contents = {flash_fixture::Manifest(patch.images)};
    for (const auto &[name, content] : patch.images) {
        contents.push_back(content);
    }
    const long long slack = filled.Slack(patch_fixture::BlocksFor(contents));
    SCOPED_TRACE(filled.Text(patch_fixture::BlocksFor(contents)));

    RunResult r = app.Run(RunArgs(row.run), Quick());
    EXPECT_EQ(Outcome(slack, row.run == RoomRun::kRollback ? 21 : 0, 16), r.status) << r.LogText();
    // The set the run leaves: the new one after an install that went
    // through and stayed, else the old one; the room counted short, the
    // install wrote nothing.
    const std::string held = BootSet(a, patch);
    std::printf("slack %lld: exit %d, %s set\n", slack, r.status, held.c_str());
    EXPECT_EQ(r.status == 0 ? "new" : "old", held) << "exit " << r.status << "\n" << r.LogText();
    if (r.status == 16) {
        EXPECT_EQ("", OldWritten(app, kBootDev, OldNames(a))) << r.LogText();
    }
}

INSTANTIATE_TEST_SUITE_P(BootRoom, BootRoomTable, testing::ValuesIn(RoomRows()), RoomRowName);

// --- the factory partition ---

const char kFactoryDev[] = "/dev/vemoboot1";
// Where a run keeps the factory files that must go before their new
// versions fit.
const char kFactoryAside[] = "/volume1/vemob@ckup/vemoboot1";

// The patch's loader (KiB) against the installed one of 60 KiB (61 blocks).
struct RoomLoader {
    const char *name;
    size_t loaderKiB;
};
const RoomLoader kRoomLoaders[] = {
    {"bigger", 69}, // 9 blocks more
    {"smaller", 52},
};

struct FactoryRow {
    int loader; // index in kRoomLoaders
    RoomRun run;
    long long cFree; // free blocks of the factory partition before the run
};

void PrintTo(const FactoryRow &row, std::ostream *os)
{
    *os << kRoomLoaders[row.loader].name << " " << static_cast<int>(row.run) << " " << row.cFree;
}

// The blocks that the factory step's files (and a group update's images,
// 310 and 520 KiB over 300 and 500) take beyond the installed ones'.
long long FactoryBlocksMore(const RoomLoader &loader, RoomRun run)
{
    auto blocks = [](size_t kib) { return vemotest::Ext2Blocks(kib << 10, 1024); };
    long long more = blocks(loader.loaderKiB) - blocks(60);
    if (run == RoomRun::kGroup) {
        more += blocks(310) + blocks(520) - blocks(300) - blocks(500);
    }
    return more;
}

std::vector<FactoryRow> FactoryRows()
{
    std::vector<FactoryRow> rows;
    for (int i = 0; i < static_cast<int>(std::size(kRoomLoaders)); i++) {
        for (RoomRun run : {RoomRun::kUpgrade, RoomRun::kRollback, RoomRun::kGroup}) {
            const long long edge = FactoryBlocksMore(kRoomLoaders[i], run);
            // 100: the new loader fits beside the old one (no group update's
            // images: the partition holds no such room with them).
            // A rollback leaves the partition as it was at every count:
            // the edge and the ends are enough.
            std::set<long long> spread = {0, 24, 40};
            if (run == RoomRun::kRollback) {
                spread = {0};
            }
            if (run != RoomRun::kGroup) {
                spread.insert(100);
            }
            for (long long f : FreeCounts(spread, edge, 100, run == RoomRun::kRollback)) {
                rows.push_back({i, run, f});
            }
        }
    }
    return rows;
}

std::string FactoryRowName(const testing::TestParamInfo<FactoryRow> &info)
{
    return RowName(kRoomLoaders[info.param.loader].name, info.param.run, info.param.cFree);
}

// "" when the factory partition holds the patch's loader, its manifest,
// GRUB_VER and a group update's files, else what is not the patch's.
std::string FactoryNewProblem(UpgradeAppliance &a, const Patch &patch,
                              const patch_fixture::Files &groupNew)
{
    std::string problem;
    if (a.Factory("EFI/boot/VemoBootLoader.efi") != patch.loader) {
        problem += " the loader is not the patch's;";
    }
    problem += a.DiskCheck(kFactoryDev, "EFI/boot");
    if (a.Factory("GRUB_VER") != patch_fixture::Find(patch.files, "GRUB_VER")) {
        problem += " GRUB_VER is not the patch's;";
    }
    for (const auto &[name, content] : groupNew) {
        if (a.Factory(name) != content) {
            problem += " " + name + " is not the patch's;";
        }
    }
    return problem;
}

class FactoryRoomTable : public sandbox::SandboxTest,
                         public testing::WithParamInterface<FactoryRow> {};

// The files of the factory partition that a run replaces.
const char *const kFactoryFiles[] = {"EFI/boot/VemoBootLoader.efi", "EFI/boot/checksum.vemo",
                                     "GRUB_VER"};

// The factory partition of 1 MiB (1 KiB blocks) filled to the row's free
// blocks: a complete upgrade and a group update end 0 with the new loader
// (and the group update's images) wherever they fit in the old files'
// place, else 21 with the partition as it was; an upgrade whose BIOS step
// fails leaves it as it was, the loader byte for byte.
TEST_P(FactoryRoomTable, LoaderInPlaceOrThePartitionAsItWas)
{
    const FactoryRow &row = GetParam();
    ApplianceSpec spec;
    spec.factoryMiB = 1;
    UpgradeAppliance a(spec);
    sandbox::Appliance &app = a.App();
    patch_fixture::PatchSpec patchSpec;
    std::vector<std::string> names(std::begin(kFactoryFiles), std::end(kFactoryFiles));
    patch_fixture::Files groupNew;
    if (row.run == RoomRun::kGroup) {
        patchSpec.extra = patch_fixture::GroupFactoryPatchFiles();
        for (const auto &[name, content] : patch_fixture::GroupFactoryOldAdd(app)) {
            names.push_back(name);
        }
    }
    Patch patch = patch_fixture::BuildPatch(app, patchSpec);
    PatchFilesReplace(app, &patch,
                      {{"VemoBootLoader.efi",
                        patch_fixture::RandomBytes(kRoomLoaders[row.loader].loaderKiB << 10, 43)}});
    if (row.run == RoomRun::kGroup) {
        groupNew = patch_fixture::GroupFactoryNew(patch);
    }
    if (row.run == RoomRun::kRollback) {
        app.WriteFile(app.PatchDir() + "/bios.ROM", "rom\n");
    }
    std::map<std::string, std::optional<std::string>> before;
    for (const std::string &name : names) {
        before[name] = a.Factory(name);
    }
    const Filled filled = PartitionFill(app, kFactoryDev, row.cFree, names);
    ASSERT_EQ("", filled.why);
    std::vector<std::string> contents = {
        patch.loader, patch_fixture::ManifestLine("VemoBootLoader.efi", patch.loader),
        patch_fixture::Find(patch.files, "GRUB_VER")};
    for (const auto &[name, content] : groupNew) {
        contents.push_back(content);
    }
    const long long slack = filled.Slack(patch_fixture::BlocksFor(contents));
    SCOPED_TRACE(filled.Text(patch_fixture::BlocksFor(contents)));

    RunResult r = app.Run(RunArgs(row.run), Quick());
    const int installed = row.run == RoomRun::kRollback ? 21 : 0;
    EXPECT_EQ(Outcome(slack, installed, 21), r.status) << r.LogText();
    std::string asItWas, isNew;
    for (const std::string &name : names) {
        if (a.Factory(name) != before[name]) {
            asItWas += " " + name;
        }
    }
    isNew += FactoryNewProblem(a, patch, groupNew);
    std::printf("slack %lld: exit %d, factory %s\n", slack, r.status,
                isNew.empty()     ? "new"
                : asItWas.empty() ? "as it was"
                                  : "changed");
    if (r.status == 0) {
        EXPECT_EQ("", isNew) << r.LogText();
        EXPECT_TRUE(NewBoot(a, patch)) << a.BootCheck() << "\n" << r.LogText();
    } else {
        EXPECT_EQ("", asItWas) << "not as they were\n" << r.LogText();
        if (row.run != RoomRun::kGroup) {
            EXPECT_EQ("", a.BootHoldsOld()) << r.LogText();
        }
    }
    // Whole on the partition, the files kept aside are gone.
    EXPECT_FALSE(app.Exists(kFactoryAside)) << r.LogText();
}

INSTANTIATE_TEST_SUITE_P(BootRoom, FactoryRoomTable, testing::ValuesIn(FactoryRows()),
                         FactoryRowName);

// --- writes that fail, or stop, once the old file went aside ---

// Both partitions of 1 MiB on fault disks, and a patch whose images (310
// and 520 KiB) and loader (69 KiB) fit on them only in the old ones' place
// once the partitions are filled (TightFill).
struct TightAppliance {
    UpgradeAppliance a;
    Patch patch;
    std::map<std::string, std::optional<std::string>> factoryBefore;

    explicit TightAppliance(const patch_fixture::PatchSpec &patchSpec = {}) : a(Spec())
    {
        sandbox::Appliance &app = a.App();
        patch = patch_fixture::BuildPatch(app, patchSpec);
        ImagesResize(app, &patch, 310, 520);
        PatchFilesReplace(app, &patch,
                          {{"VemoBootLoader.efi",
                            patch_fixture::RandomBytes(kRoomLoaders[0].loaderKiB << 10, 43)}});
        for (const char *name : kFactoryFiles) {
            factoryBefore[name] = a.Factory(name);
        }
    }

    static ApplianceSpec Spec()
    {
        ApplianceSpec spec;
        spec.bootMiB = 1;
        spec.factoryMiB = 1;
        spec.faultyDisks = true;
        return spec;
    }

    // The boot partition keeps 2 blocks beyond what the new images take in
    // the old ones' place, the factory partition the factory files'
    // `spare` blocks beyond theirs (with the folder's block each).
    void TightFill(long long factoryFree)
    {
        sandbox::Appliance &app = a.App();
        std::vector<std::string> obsolete;
        for (const auto &[name, content] : a.Old().bootExtra) {
            obsolete.push_back(name);
        }
        const long long bootFree = patch_fixture::BootBlocksMore(a, patch) + 1 + 2;
        EXPECT_EQ("", patch_fixture::PartitionFill(app, kBootDev, bootFree, obsolete));
        EXPECT_EQ("", patch_fixture::PartitionFill(app, kFactoryDev, factoryFree));
    }

    // The files of both partitions that a run replaces, each with its old
    // and its new version.
    struct SetFile {
        std::string dev, path, old, fresh;
    };
    std::vector<SetFile> Set(const patch_fixture::Files &groupOld = {},
                             const patch_fixture::Files &groupNew = {})
    {
        std::vector<SetFile> set = {
            {kFactoryDev, "EFI/boot/VemoBootLoader.efi", a.Old().loader, patch.loader},
            {kFactoryDev, "EFI/boot/checksum.vemo",
             factoryBefore["EFI/boot/checksum.vemo"].value_or(""),
             patch_fixture::ManifestLine("VemoBootLoader.efi", patch.loader)},
            {kFactoryDev, "GRUB_VER", factoryBefore["GRUB_VER"].value_or(""),
             patch_fixture::Find(patch.files, "GRUB_VER")},
            {kBootDev, "checksum.vemo", a.Old().bootManifest,
             flash_fixture::Manifest(patch.images)},
        };
        for (const auto &[name, content] : a.Old().bootImages) {
            set.push_back({kBootDev, name, content, patch_fixture::Find(patch.images, name)});
        }
        for (const auto &[name, content] : groupOld) {
            set.push_back({kFactoryDev, name, content, patch_fixture::Find(groupNew, name)});
        }
        return set;
    }

    // The contents of the files that the upgrade volume holds, under
    // whatever names: where a run keeps a file aside is its own choice (the
    // patch's files there are the new versions).
    std::vector<std::string> Kept()
    {
        std::vector<std::string> kept;
        sandbox::Appliance &app = a.App();
        const std::string root = app.Root();
        std::error_code ec;
        std::filesystem::recursive_directory_iterator it(root + "/volume1", ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            if (it->is_regular_file() && !it->is_symlink()) {
                kept.push_back(app.ReadFile(it->path().string().substr(root.size())));
            }
        }
        return kept;
    }

    // "" when each file of the set is whole, in its old or its new version,
    // on its partition, or its old version whole on the volume
    // (`oldOnly`: only the old version counts on the partition).
    std::string Lost(const std::vector<SetFile> &set, bool oldOnly = false)
    {
        const std::vector<std::string> kept = Kept();
        std::string lost;
        for (const SetFile &f : set) {
            std::optional<std::string> held = a.App().ReadDiskFile(f.dev, "/" + f.path);
            if (held == f.old || (!oldOnly && held == f.fresh) ||
                std::find(kept.begin(), kept.end(), f.old) != kept.end()) {
                continue;
            }
            lost += " " + f.dev + ":" + f.path +
                    (held ? " holds " + std::to_string(held->size()) + " bytes of neither version"
                          : " is missing");
        }
        return lost.empty() ? "" : "no whole file and no copy:" + lost;
    }

    // "" when both partitions hold the new set and nothing is kept aside
    // for the factory partition any more.
    // A small update (`small`) writes the images and keeps the manifest.
    std::string NewProblem(const patch_fixture::Files &groupNew = {}, bool small = false)
    {
        std::string problem;
        if (small) {
            for (const auto &[name, content] : patch.images) {
                if (a.Boot(name) != content) {
                    problem += " " + name + " is not the patch's;";
                }
            }
            if (a.Boot("checksum.vemo") != a.Old().bootManifest) {
                problem += " the boot partition's manifest is not the one it had;";
            }
        } else if (!NewBoot(a, patch)) {
            problem += " the boot partition: " + a.BootCheck() + ";";
        }
        problem += FactoryNewProblem(a, patch, groupNew);
        if (a.App().Exists(kFactoryAside)) {
            problem += " the factory files are still kept aside;";
        }
        return problem;
    }
};

// The free blocks of a factory partition where the new loader, its
// manifest and GRUB_VER fit, each only in the old one's place.
long long FactoryTightFree() { return FactoryBlocksMore(kRoomLoaders[0], RoomRun::kUpgrade) + 1; }

// The file whose write a row fails.
struct AsideTarget {
    const char *name;
    const char *disk; // at the fault disk
    const char *path; // on its partition
    const char *copy; // cp's arguments that write its NAME.new (a case pattern)
    // Blocks less free for a group update, which keeps no NAME.old of the
    // files it replaced before: with them, GRUB_VER would fit beside its
    // old version.
    long long groupLess = 0;
};
const AsideTarget kAsideTargets[] = {
    {"loader", "vemoboot1", "EFI/boot/VemoBootLoader.efi",
     "*\"/EFI/boot/VemoBootLoader.efi.new \"*"},
    {"grubver", "vemoboot1", "GRUB_VER", "*\" /tmp/bootmnt/GRUB_VER.new \"*", 1},
    {"rdgz", "vemoboot2", "rd.gz", "*\" -f rd.gz /tmp/bootmnt/rd.gz.new \"*"},
};

struct AsideRow {
    int target;        // index in kAsideTargets
    const char *fault; // "eio" or "drop", from the copy of NAME.new on
    RoomRun run;
};

void PrintTo(const AsideRow &row, std::ostream *os)
{
    *os << kAsideTargets[row.target].name << " " << row.fault << " " << static_cast<int>(row.run);
}

std::vector<AsideRow> AsideRows()
{
    std::vector<AsideRow> rows;
    for (int i = 0; i < static_cast<int>(std::size(kAsideTargets)); i++) {
        for (const char *fault : {"eio", "drop"}) {
            for (RoomRun run : {RoomRun::kUpgrade, RoomRun::kGroup, RoomRun::kSmall}) {
                rows.push_back({i, fault, run});
            }
        }
    }
    return rows;
}

std::string AsideRowName(const testing::TestParamInfo<AsideRow> &info)
{
    return std::string(kAsideTargets[info.param.target].name) + "_" + info.param.fault + "_" +
           kRunNames[static_cast<int>(info.param.run)];
}

class AsideFaultTable : public sandbox::SandboxTest,
                        public testing::WithParamInterface<AsideRow> {};

// The old file went aside to make room (it fits only in its old one's
// place), then every write of its partition fails or is dropped from the
// copy of its new version on. The run fails with the old file whole on the
// partition or kept whole on the volume, and no file of either partition
// lost; a run of the same kind on the healed disks then ends 0 with the
// whole new set (after a small update, the new images beside the manifest
// it keeps). A small update does not verify the images it writes: a
// dropped one may end 0 there, so long as nothing is lost.
TEST_P(AsideFaultTable, OldFileWholeOrKeptThenTheNextRunWhole)
{
    const AsideRow &row = GetParam();
    const AsideTarget &target = kAsideTargets[row.target];
    TightAppliance t;
    sandbox::Appliance &app = t.a.App();
    const std::vector<TightAppliance::SetFile> set = t.Set();
    t.TightFill(FactoryTightFree() - (row.run == RoomRun::kGroup ? target.groupLess : 0));
    app.SyncDisks();
    AddTriggers(app, {{"cp", target.copy, trigger_fixture::Fault(target.disk, row.fault)}});

    RunResult r = trigger_fixture::RunThenReboot(app, RunArgs(row.run));
    ASSERT_TRUE(r.LogText().find(std::string("/tmp/bootmnt/") + target.path +
                                 " is removed first") != std::string::npos)
        << "the old file stayed: the row tests nothing\n"
        << r.LogText();
    EXPECT_EQ(0, r.signal);
    const bool unverified = row.run == RoomRun::kSmall && target.disk == std::string("vemoboot2") &&
                            row.fault == std::string("drop");
    if (!unverified) {
        EXPECT_NE(0, r.status) << r.LogText();
    }
    std::vector<TightAppliance::SetFile> faulted;
    for (const TightAppliance::SetFile &f : set) {
        if (f.path == target.path) {
            faulted.push_back(f);
        }
    }
    std::printf("exit %d; %s\n", r.status, t.Lost(set).c_str());
    if (!unverified) {
        EXPECT_EQ("", t.Lost(faulted, true)) << r.LogText();
    }
    EXPECT_EQ("", t.Lost(set)) << r.LogText();

    trigger_fixture::RemoveTriggers(app, "cp");
    RunResult again = trigger_fixture::RunThenReboot(app, RunArgs(row.run));
    EXPECT_EQ(0, again.status) << again.LogText();
    EXPECT_EQ("", t.NewProblem({}, row.run == RoomRun::kSmall)) << again.LogText();
}

INSTANTIATE_TEST_SUITE_P(BootRoom, AsideFaultTable, testing::ValuesIn(AsideRows()), AsideRowName);

// A group update that copies the images onto the factory partition too
// (".update_vemoboot1"), where the loader and the images fit only in the
// old ones' place: the power goes off after a file's NAME.new is whole on
// the disk, before its rename is. The next group update ends 0 with the
// new set.
TEST_F(BootRoom, GroupUpdateStoppedBeforeARenameEndsWholeNext)
{
    struct Row {
        const char *name;
        const char *path; // on the factory partition
        const char *copy; // cp's arguments that write its NAME.new
    };
    const Row rows[] = {
        {"the loader", "EFI/boot/VemoBootLoader.efi", "*\"/EFI/boot/VemoBootLoader.efi.new \"*"},
        {"rd.gz", "rd.gz", "*\" -af rd.gz /tmp/bootmnt/rd.gz.new \"*"},
        {"zImage", "zImage", "*\" -af zImage /tmp/bootmnt/zImage.new \"*"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        patch_fixture::PatchSpec patchSpec;
        patchSpec.extra = patch_fixture::GroupFactoryPatchFiles();
        TightAppliance t(patchSpec);
        sandbox::Appliance &app = t.a.App();
        const patch_fixture::Files groupOld = patch_fixture::GroupFactoryOldAdd(app);
        const patch_fixture::Files groupNew = patch_fixture::GroupFactoryNew(t.patch);
        const std::vector<TightAppliance::SetFile> set = t.Set(groupOld, groupNew);
        // Room for what the plan keeps for the two folders, far less than
        // any of the three files takes.
        t.TightFill(patch_fixture::FactoryBlocksMore(t.a, t.patch, groupNew) + 8);
        app.SyncDisks();
        // The copy's blocks go to the disk, then the power: the rename after
        // it is lost.
        AddTriggers(app, {{"after:cp", row.copy, "sync; " + trigger_fixture::Cut()}});
        RunResult r = trigger_fixture::RunThenReboot(app, {"-g"});
        ASSERT_EQ(SIGKILL, r.signal) << r.LogText();
        const std::string fresh = patch_fixture::Find(groupNew, row.path).empty()
                                      ? t.patch.loader
                                      : patch_fixture::Find(groupNew, row.path);
        EXPECT_EQ(fresh, t.a.Factory(std::string(row.path) + ".new").value_or("<none>"))
            << "the cut did not leave the whole NAME.new";
        EXPECT_FALSE(t.a.Factory(row.path)) << "the old file stayed: the row tests nothing";
        EXPECT_EQ("", t.Lost(set));

        trigger_fixture::RemoveTriggers(app, "cp");
        RunResult again = trigger_fixture::RunThenReboot(app, {"-g"});
        EXPECT_EQ(0, again.status) << again.LogText();
        EXPECT_EQ("", t.NewProblem(groupNew)) << again.LogText();
        EXPECT_EQ("", t.Lost(set)) << again.LogText();
    }
}

// A group update whose loader fits beside its old version, but whose
// images (20 KiB more in all) fit only once it went in the old one's
// place: the plan's order is the write's, so the run ends 0 with the new
// set, or 21 with the factory partition as it was.
TEST_F(BootRoom, GroupUpdateWhoseLoaderFitsBesideEndsWholeOrUntouched)
{
    for (long long cFree : {56, 70}) {
        SCOPED_TRACE(std::to_string(cFree) + " blocks free");
        patch_fixture::PatchSpec patchSpec;
        patchSpec.extra = patch_fixture::GroupFactoryPatchFiles();
        TightAppliance t(patchSpec);
        sandbox::Appliance &app = t.a.App();
        ImagesResize(app, &t.patch, 310, 510);
        const patch_fixture::Files groupOld = patch_fixture::GroupFactoryOldAdd(app);
        const patch_fixture::Files groupNew = patch_fixture::GroupFactoryNew(t.patch);
        std::vector<std::string> names(std::begin(kFactoryFiles), std::end(kFactoryFiles));
        for (const auto &[name, content] : groupOld) {
            names.push_back(name);
        }
        std::map<std::string, std::optional<std::string>> before;
        for (const std::string &name : names) {
            before[name] = t.a.Factory(name);
        }
        EXPECT_EQ("", patch_fixture::PartitionFill(app, kFactoryDev, cFree));
        app.SyncDisks();
        RunResult r = trigger_fixture::RunThenReboot(app, {"-g"});
        if (r.status == 0) {
            EXPECT_EQ("", t.NewProblem(groupNew)) << r.LogText();
            continue;
        }
        EXPECT_EQ(21, r.status) << r.LogText();
        std::string changed;
        for (const std::string &name : names) {
            if (t.a.Factory(name) != before[name]) {
                changed += " " + name;
            }
        }
        EXPECT_EQ("", changed) << "not as they were\n" << r.LogText();
    }
}

// The power goes off after the old loader went aside and before the new
// one is written. The runs that follow, each with a patch that carries no
// loader or one with a newer loader: "-r", "-g", then a complete upgrade.
// After each, the partition holds a whole loader or the old one is kept
// aside; the last ends 0 with a whole loader that its manifest lists.
TEST_F(BootRoom, NoLoaderWindowThenEachKindOfRun)
{
    for (bool newerLoader : {false, true}) {
        SCOPED_TRACE(newerLoader ? "the patch carries a newer loader" : "the patch carries none");
        TightAppliance t;
        sandbox::Appliance &app = t.a.App();
        const std::vector<TightAppliance::SetFile> set = t.Set();
        t.TightFill(FactoryTightFree());
        app.SyncDisks();
        AddTriggers(app, {{"cp", kAsideTargets[0].copy, trigger_fixture::Cut()}});
        RunResult cut = trigger_fixture::RunThenReboot(app);
        ASSERT_EQ(SIGKILL, cut.signal) << cut.LogText();
        trigger_fixture::RemoveTriggers(app, "cp");
        ASSERT_FALSE(t.a.Factory("EFI/boot/VemoBootLoader.efi"))
            << "the old loader stayed: the case tests nothing";
        EXPECT_EQ("", t.Lost(set));
        if (!newerLoader) {
            t.patch.files.erase(
                std::remove_if(t.patch.files.begin(), t.patch.files.end(),
                               [](const auto &file) { return file.first == "VemoBootLoader.efi"; }),
                t.patch.files.end());
            app.Remove(app.PatchDir() + "/VemoBootLoader.efi");
            t.patch.manifest = patch_fixture::Manifest(t.patch.files);
            app.WriteFile(app.PatchDir() + "/checksum.vemo", t.patch.manifest);
            app.SyncDisks();
        }
        for (RoomRun run : {RoomRun::kSmall, RoomRun::kGroup, RoomRun::kUpgrade}) {
            SCOPED_TRACE(RowName("then", run, 0));
            RunResult r = trigger_fixture::RunThenReboot(app, RunArgs(run));
            std::printf("%s: exit %d\n", RowName("then", run, 0).c_str(), r.status);
            EXPECT_EQ("", t.Lost(set)) << r.LogText();
            if (run == RoomRun::kUpgrade) {
                EXPECT_EQ(0, r.status) << r.LogText();
                std::optional<std::string> loader = t.a.Factory("EFI/boot/VemoBootLoader.efi");
                EXPECT_TRUE(loader == t.a.Old().loader || (newerLoader && loader == t.patch.loader))
                    << "no whole loader\n"
                    << r.LogText();
                EXPECT_EQ("", t.a.DiskCheck(kFactoryDev, "EFI/boot")) << r.LogText();
            }
        }
    }
}

} // namespace
