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

// The patch's zImage and rd.gz replaced by images of the given sizes (KiB),
// its manifest made again.
void ImagesResize(sandbox::Appliance &app, Patch *pPatch, size_t cbZImage, size_t cbRd)
{
    const std::pair<const char *, std::string> rgImages[] = {
        {"zImage", patch_fixture::RandomBytes(cbZImage << 10, 41)},
        {"rd.gz", patch_fixture::RandomBytes(cbRd << 10, 42)},
    };
    for (const auto &[name, content] : rgImages) {
        for (patch_fixture::Files *pFiles : {&pPatch->images, &pPatch->files}) {
            for (auto &[n, c] : *pFiles) {
                if (n == name) {
                    c = content;
                }
            }
        }
        app.WriteFile(app.PatchDir() + "/" + name, content);
    }
    pPatch->manifest = patch_fixture::Manifest(pPatch->files);
    app.WriteFile(app.PatchDir() + "/checksum.vemo", pPatch->manifest);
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
        ApplianceSpec spec;
        spec.bootMiB = 1;
        UpgradeAppliance a(spec);
        sandbox::Appliance &app = a.App();
        Patch patch = patch_fixture::BuildPatch(app);
        ImagesResize(app, &patch, row.zImageKiB, row.rdKiB);
        if (row.biosFails) {
            app.WriteFile(app.PatchDir() + "/bios.ROM", "rom\n");
        }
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

// The free counts of each row: a spread, the edge, and the counts next to it
// and just past the blocks where either outcome holds.
std::vector<RoomRow> RoomRows()
{
    std::vector<RoomRow> rows;
    for (int i = 0; i < static_cast<int>(std::size(kRoomImages)); i++) {
        const long long edge = BlocksMore(kRoomImages[i]) + 1;
        // Within 2 of the edge either outcome holds: 3 away, one does.
        std::set<long long> counts = {0, 2, 13, 40};
        for (long long f : {edge - 3, edge - 1, edge, edge + 1, edge + 3}) {
            if (f >= 0 && f <= 40) {
                counts.insert(f);
            }
        }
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
    const char *const runs[] = {"upgrade", "rollback", "group"};
    return std::string(kRoomImages[info.param.images].name) + "_" +
           runs[static_cast<int>(info.param.run)] + "_free" + std::to_string(info.param.cFree);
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

// Marks the files of the mounted folder with kOldTime as their change of
// content.
void MarkOld(const std::string &dir, const std::vector<std::string> &names)
{
    for (const std::string &name : names) {
        const timespec times[2] = {{kOldTime, 0}, {kOldTime, 0}};
        utimensat(AT_FDCWD, (dir + "/" + name).c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
}

// "" when each file marked by MarkOld is still the one marked, else the
// files that were written again.
std::string OldWritten(sandbox::Appliance &app, const std::vector<std::string> &names)
{
    const std::string dir = app.MountDisk(kBootDev);
    std::string written;
    for (const std::string &name : names) {
        struct stat st;
        if (lstat((dir + "/" + name).c_str(), &st) != 0 || st.st_mtime != kOldTime) {
            written += " " + name;
        }
    }
    app.UnmountDisk(kBootDev);
    return written.empty() ? "" : "written again:" + written;
}

TEST_P(BootRoomTable, WholeSetAtEachFreeCount)
{
    const RoomRow &row = GetParam();
    const RoomImages &images = kRoomImages[row.images];
    ApplianceSpec spec;
    spec.bootMiB = 1;
    UpgradeAppliance a(spec);
    sandbox::Appliance &app = a.App();
    patch_fixture::PatchSpec patchSpec;
    Patch patch = patch_fixture::BuildPatch(app, patchSpec);
    ImagesResize(app, &patch, images.zImageKiB, images.rdKiB);
    if (row.run == RoomRun::kRollback) {
        app.WriteFile(app.PatchDir() + "/bios.ROM", "rom\n");
    }

    // Then fillers in a folder of their own leave exactly the row's free
    // blocks; the old set is measured as it lies, the new one counted.
    // The obsolete files that a run removes before the images go first, so
    // that the run finds no room but the row's.
    const std::string dir = app.MountDisk(kBootDev);
    for (const auto &[name, content] : a.Old().bootExtra) {
        unlink((dir + "/" + name).c_str());
    }
    vemotest::BlockFiller filler(dir + "/fill", 1024);
    const std::string why = filler.FillTo(row.cFree);
    long long oldBlocks = 0;
    for (const std::string &name : OldNames(a)) {
        oldBlocks += vemotest::BlocksOf(dir + "/" + name, 1024);
    }
    MarkOld(dir, OldNames(a));
    const long long cFree = vemotest::FreeBlocks(dir);
    app.UnmountDisk(kBootDev);
    ASSERT_EQ("", why);
    ASSERT_EQ(row.cFree, cFree);
    long long newBlocks = vemotest::Ext2Blocks(
        static_cast<off_t>(flash_fixture::Manifest(patch.images).size()), 1024);
    for (const auto &[name, content] : patch.images) {
        newBlocks += vemotest::Ext2Blocks(static_cast<off_t>(content.size()), 1024);
    }
    // Free blocks left with the new set in place, less the one for the
    // folder's entries: within 2 of 0 either outcome holds.
    const long long slack = row.cFree + oldBlocks - newBlocks - 1;
    const bool mayFit = slack >= -2, mustFit = slack > 2;
    SCOPED_TRACE(std::to_string(row.cFree) + " blocks free, the old set takes " +
                 std::to_string(oldBlocks) + ", the new one " + std::to_string(newBlocks));

    const int installed = row.run == RoomRun::kRollback ? 21 : 0;
    std::set<int> allowed;
    if (mayFit) {
        allowed.insert(installed);
    }
    if (!mustFit) {
        allowed.insert(16);
    }
    RunResult r = app.Run(row.run == RoomRun::kGroup ? std::vector<std::string>{"-g"}
                                                     : std::vector<std::string>{},
                          Quick());
    EXPECT_TRUE(allowed.count(r.status) == 1) << "exit " << r.status << "\n" << r.LogText();
    // The set the run leaves: the new one after an install that went
    // through and stayed, else the old one; the room counted short, the
    // install wrote nothing.
    const std::string held = BootSet(a, patch);
    std::printf("slack %lld: exit %d, %s set\n", slack, r.status, held.c_str());
    EXPECT_EQ(r.status == 0 ? "new" : "old", held) << "exit " << r.status << "\n" << r.LogText();
    if (r.status == 16) {
        EXPECT_EQ("", OldWritten(app, OldNames(a))) << r.LogText();
    }
}

INSTANTIATE_TEST_SUITE_P(BootRoom, BootRoomTable, testing::ValuesIn(RoomRows()), RoomRowName);

} // namespace
