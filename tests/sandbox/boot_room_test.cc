// Whole runs on a boot partition with little room: each image written over
// its old version must fit where a copy over it fits, the rollback puts the
// whole old set back, and a copy that fails for room says so in the update
// log. The room table fills a real ext2 boot partition (1 KiB blocks) to an
// exact number of free blocks and runs each kind of run on it: the run ends
// with the whole new set where the new images fit in the old ones' place,
// and with the whole old set, untouched, where they do not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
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
using patch_fixture::UpgradeAppliance;
using sandbox::RunResult;
using trigger_fixture::AddTriggers;
using trigger_fixture::Quick;

namespace {

class BootRoom : public sandbox::SandboxTest {};

// Files of the patch replaced (under their names in the patch folder), its
// manifest made again.
void PatchFilesReplace(sandbox::Appliance &app, Patch *pPatch, const patch_fixture::Files &files)
{
    for (const auto &[name, content] : files) {
        for (patch_fixture::Files *pFiles : {&pPatch->images, &pPatch->files}) {
            for (auto &[n, c] : *pFiles) {
                if (n == name) {
                    c = content;
                }
            }
        }
        if (name == "VemoBootLoader.efi") {
            pPatch->loader = content;
        }
        app.WriteFile(app.PatchDir() + "/" + name, content);
    }
    pPatch->manifest = patch_fixture::Manifest(pPatch->files);
    app.WriteFile(app.PatchDir() + "/checksum.vemo", pPatch->manifest);
}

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
// fits in place when one block more is free, for the entries of the folder.
long long BlocksMore(const RoomImages &images)
{
    auto blocks = [](size_t kib) { return vemotest::Ext2Blocks(kib << 10, 1024); };
    return blocks(images.zImageKiB) + blocks(images.rdKiB) - blocks(300) - blocks(500);
}

// The free counts of a table's rows: a spread, the edge, the counts next to
// it and (unless `nearOnly`) those just past the blocks where either outcome
// holds (within 2 of the edge), up to `most`.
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
std::string RowName(const char *what, RoomRun run, long long cFree)
{
    const char *const runs[] = {"upgrade", "rollback", "group"};
    return std::string(what) + "_" + runs[static_cast<int>(run)] + "_free" + std::to_string(cFree);
}

// The boot table's rows.
std::vector<RoomRow> RoomRows()
{
    std::vector<RoomRow> rows;
    for (int i = 0; i < static_cast<int>(std::size(kRoomImages)); i++) {
        const long long edge = BlocksMore(kRoomImages[i]) + 1;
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

    // What stays free with new files of `newBlocks` in the old ones' place,
    // less the block for the folder's entries.
    long long Slack(long long newBlocks) const { return cFree + oldBlocks - newBlocks - 1; }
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

// The exits a row may end with, by its Filled::Slack: within 2 of 0
// either outcome holds.
std::set<int> Outcomes(long long slack, int installed, int refused)
{
    std::set<int> allowed;
    if (slack >= -2) {
        allowed.insert(installed);
    }
    if (slack <= 2) {
        allowed.insert(refused);
    }
    return allowed;
}

std::vector<std::string> RunArgs(RoomRun run)
{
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
    EXPECT_EQ(1u, Outcomes(slack, row.run == RoomRun::kRollback ? 21 : 0, 16).count(r.status))
        << "exit " << r.status << "\n"
        << r.LogText();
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
            const long long edge = FactoryBlocksMore(kRoomLoaders[i], run) + 1;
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
    EXPECT_EQ(1u, Outcomes(slack, installed, 21).count(r.status)) << "exit " << r.status << "\n"
                                                                  << r.LogText();
    std::string asItWas, isNew;
    for (const std::string &name : names) {
        if (a.Factory(name) != before[name]) {
            asItWas += " " + name;
        }
    }
    if (a.Factory("EFI/boot/VemoBootLoader.efi") != patch.loader) {
        isNew += " the loader is not the patch's;";
    }
    isNew += a.DiskCheck(kFactoryDev, "EFI/boot");
    if (a.Factory("GRUB_VER") != patch_fixture::Find(patch.files, "GRUB_VER")) {
        isNew += " GRUB_VER is not the patch's;";
    }
    for (const auto &[name, content] : groupNew) {
        if (a.Factory(name) != content) {
            isNew += " " + name + " is not the patch's;";
        }
    }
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
}

INSTANTIATE_TEST_SUITE_P(BootRoom, FactoryRoomTable, testing::ValuesIn(FactoryRows()),
                         FactoryRowName);

} // namespace
