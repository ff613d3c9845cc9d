// The room plan of a set of files on a real ext2 file system (a loop image
// of 1 KiB blocks, mounted in a child of its own, filled to an exact number
// of free blocks): it counts what the write will do, so that a set it
// approves is one the write finishes.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/free_blocks.h"
#include "tests/support/host_needs.h"
#include "tests/support/isolation.h"
#include "tests/support/loop_image.h"
#include "updater/updater_util.h"

namespace {

using vemotest::BlockFiller;
using vemotest::CheckIsolated;
using vemotest::Ext2Blocks;
using vemotest::LoopImage;
using vemotest::WriteBytes;

constexpr unsigned kBlock = 1024;
// The blocks kept for the entries of the set's one folder on ext2.
constexpr long long kFolderReserve = 2;

constexpr off_t KiB(off_t n) { return n << 10; }

// A stopped write's NAME.new is freed before the new version is written;
// the first files of a set go in their order (the loader's step writes
// them before the images), the others in the order that fits.
TEST(RoomPlanExt2, CountsWhatTheWriteDoes)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingLoopControl());
    vemotest::TempDir temp;
    LoopImage image(temp.path(), "fs.img", 4, "mkfs.ext2 -b 1024");
    ASSERT_TRUE(image.ok()) << "no ext2 image on a loop device";
    const std::string device = image.device;
    const std::string mnt = temp.path() + "/mnt";
    ASSERT_EQ(0, mkdir(mnt.c_str(), 0755));
    std::string failure = CheckIsolated({}, [&]() -> std::string {
        if (mount(device.c_str(), mnt.c_str(), "ext2", 0, nullptr) != 0) {
            return "cannot mount " + device;
        }
        const std::string a = mnt + "/a", l = mnt + "/l", b = mnt + "/b";
        // "a" of 20 KiB with the 30 KiB NAME.new of a stopped write, to be
        // replaced by 60 KiB; "l" of 10 KiB by 30, "b" of 50 KiB by 40.
        if (!WriteBytes(a, KiB(20)) || !WriteBytes(a + ".new", KiB(30)) ||
            !WriteBytes(l, KiB(10)) || !WriteBytes(b, KiB(50))) {
            return std::string("cannot write the files");
        }
        // "d/x" of 10 KiB, replaced by 11, in a folder of many blocks.
        const std::string d = mnt + "/d", x = d + "/x";
        if (mkdir(d.c_str(), 0755) != 0 || !WriteBytes(x, KiB(10))) {
            return std::string("cannot make the folder");
        }
        for (int i = 0; i < 200; i++) {
            if (!WriteBytes(d + "/a-name-long-enough-to-fill-the-folder-" + std::to_string(i), 0)) {
                return std::string("cannot fill the folder");
            }
        }
        const long long aNeeds =
            Ext2Blocks(KiB(60), kBlock) - Ext2Blocks(KiB(20), kBlock) - Ext2Blocks(KiB(30), kBlock);
        // "l" first needs 21 blocks beyond the folder's; "b" first frees 10,
        // and then "l" needs 11.
        const long long lFirst = Ext2Blocks(KiB(30), kBlock) - Ext2Blocks(KiB(10), kBlock);
        const long long bFirst =
            lFirst - (Ext2Blocks(KiB(50), kBlock) - Ext2Blocks(KiB(40), kBlock));
        const UPDT_ROOM_FILE setA[] = {{a.c_str(), KiB(60), nullptr}};
        const UPDT_ROOM_FILE setLB[] = {{l.c_str(), KiB(30), nullptr},
                                        {b.c_str(), KiB(40), nullptr}};
        struct Case {
            const char *what;
            const UPDT_ROOM_FILE *files;
            int count, cFirst;
            long long cFree;
            int fits;
            std::vector<int> order;
        };
        const UPDT_ROOM_FILE setX[] = {{x.c_str(), KiB(11), nullptr}};
        const Case cases[] = {
            {"the leftover freed", setA, 1, 0, aNeeds, 1, {0}},
            {"a block short", setA, 1, 0, aNeeds - 1, 0, {}},
            {"room freed first", setLB, 2, 0, bFirst, 1, {1, 0}},
            {"the first in its place", setLB, 2, 1, bFirst, 0, {}},
            {"the first, with room", setLB, 2, 1, lFirst, 1, {0, 1}},
            {"a folder that grows", setX, 1, 0, kFolderReserve + 1, 1, {0}},
            {"a folder, a block short", setX, 1, 0, kFolderReserve, 0, {}},
        };
        BlockFiller filler(mnt + "/fill", kBlock);
        std::string problems;
        for (const Case &c : cases) {
            const std::string why = filler.FillTo(c.cFree);
            if (!why.empty()) {
                return std::string(c.what) + ": " + why;
            }
            std::vector<int> order(c.count, -1);
            const int fits = UPDTRoomPlan(mnt.c_str(), c.files, c.count, c.cFirst, 0, order.data());
            if (fits != c.fits || (fits == 1 && order != c.order)) {
                problems += std::string(c.what) + ": " + std::to_string(c.cFree) +
                            " blocks free: plan " + std::to_string(fits) + "\n";
            }
        }
        return problems;
    });
    EXPECT_EQ("", failure);
}

} // namespace
