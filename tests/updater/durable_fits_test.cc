// The room count of UPDTDurableFits on real ext2 file systems: loop images
// of 1 KiB and 4 KiB blocks, mounted in a child of their own, filled to an
// exact number of free blocks. A file of the sizes where ext2 takes its
// next mapping block (the indirect, double- and triple-indirect ones) is
// written once to learn what it takes; then the count must never call it
// fitting with one block less, and must call it fitting with two more.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "tests/support/free_blocks.h"
#include "tests/support/host_needs.h"
#include "tests/support/isolation.h"
#include "tests/support/loop_image.h"
#include "updater/updater_util.h"

namespace {

using vemotest::BlockFiller;
using vemotest::BlocksOf;
using vemotest::CheckIsolated;
using vemotest::FreeBlocks;
using vemotest::LoopImage;
using vemotest::WriteBytes;

struct FitsRow {
    const char *name;
    unsigned blockSize;
    off_t cb;
    unsigned imageMiB;
};

void PrintTo(const FitsRow &row, std::ostream *os) { *os << row.name; }

class DurableFitsExt2 : public testing::TestWithParam<FitsRow> {
  protected:
    void SetUp() override
    {
        VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
        VEMOTEST_SKIP_IF_MISSING(vemotest::MissingLoopControl());
    }
    vemotest::TempDir temp_;
};

// The file's count A: Fits answers 0 with A - 1 blocks free and 1 with
// A + 2, with the blocks of the file that goes (szFreed) counted as free
// while it has one name, and not once it has a second one.
TEST_P(DurableFitsExt2, NeverBelowWhatTheFileTakes)
{
    const FitsRow &row = GetParam();
    LoopImage image(temp_.path(), "fs.img", static_cast<int>(row.imageMiB),
                    "mkfs.ext2 -b " + std::to_string(row.blockSize));
    ASSERT_TRUE(image.ok()) << "no ext2 image on a loop device";
    const std::string device = image.device;
    const std::string mnt = temp_.path() + "/mnt";
    ASSERT_EQ(0, mkdir(mnt.c_str(), 0755));
    std::string failure = CheckIsolated({}, [&]() -> std::string {
        if (mount(device.c_str(), mnt.c_str(), "ext2", 0, nullptr) != 0) {
            return "cannot mount " + device;
        }
        const unsigned bs = row.blockSize;
        const std::string target = mnt + "/image", old = mnt + "/image.old";
        // The name is there, empty, as a durable replace creates it; the
        // file that goes holds 5 blocks.
        if (!WriteBytes(target, row.cb) || !WriteBytes(old, 5 * static_cast<off_t>(bs))) {
            return std::string("cannot write the files");
        }
        const long long taken = BlocksOf(target, bs), freed = BlocksOf(old, bs);
        if (truncate(target.c_str(), 0) != 0 || taken <= 0 || freed != 5) {
            return "cannot measure the files (" + std::to_string(taken) + ", " +
                   std::to_string(freed) + " blocks)";
        }
        // The sandbox's room tables count new images with this formula.
        if (taken != vemotest::Ext2Blocks(row.cb, bs)) {
            return "the file takes " + std::to_string(taken) + " blocks, the formula says " +
                   std::to_string(vemotest::Ext2Blocks(row.cb, bs));
        }
        struct Case {
            const char *what;
            long long cFree;
            const char *szFreed;
            int fits;
            bool secondName = false; // the old file gets a second name first
        };
        const Case cases[] = {
            {"one block short", taken - 1, nullptr, 0},
            {"two blocks over", taken + 2, nullptr, 1},
            {"one short with the old file's blocks", taken - 1 - freed, old.c_str(), 0},
            {"two over with the old file's blocks", taken + 2 - freed, old.c_str(), 1},
            {"the old file keeps a second name", taken + 2 - freed, old.c_str(), 0, true},
            {"a folder frees nothing", taken + 2 - freed, mnt.c_str(), 0},
        };
        BlockFiller filler(mnt + "/fill", bs);
        std::string problems;
        for (const Case &c : cases) {
            const std::string why = filler.FillTo(c.cFree);
            if (!why.empty()) {
                return std::string(c.what) + ": " + why;
            }
            if (c.secondName && link(old.c_str(), (mnt + "/image.link").c_str()) != 0) {
                return std::string("cannot link the old file");
            }
            const int fits = UPDTDurableFits(mnt.c_str(), row.cb, c.szFreed);
            if (fits != c.fits || FreeBlocks(mnt) != c.cFree) {
                problems += std::string(c.what) + ": " + std::to_string(c.cFree) +
                            " blocks free, the file takes " + std::to_string(taken) + ": fits " +
                            std::to_string(fits) + "\n";
            }
        }
        return problems;
    });
    EXPECT_EQ("", failure);
}

constexpr off_t KiB(off_t n) { return n << 10; }

// 12 direct pointers, then blockSize / 4 pointers a mapping block.
const FitsRow kFitsRows[] = {
    {"b1k_direct", 1024, KiB(12), 4},
    {"b1k_indirect", 1024, KiB(12) + 1, 4},
    {"b1k_indirect_full", 1024, KiB(12 + 256), 4},
    {"b1k_double", 1024, KiB(12 + 256) + 1, 4},
    {"b1k_double_full_partial_block", 1024, KiB(12 + 256 + 1024) - 1, 4},
    {"b1k_triple", 1024, KiB(12 + 256 + 65536) + 1, 80},
    {"b4k_direct", 4096, KiB(12 * 4), 8},
    {"b4k_indirect", 4096, KiB(12 * 4) + 1, 8},
    {"b4k_indirect_full", 4096, KiB((12 + 1024) * 4), 8},
    {"b4k_double", 4096, KiB((12 + 1024) * 4) + 1, 8},
};

INSTANTIATE_TEST_SUITE_P(Sizes, DurableFitsExt2, testing::ValuesIn(kFitsRows),
                         [](const testing::TestParamInfo<FitsRow> &info) {
                             return std::string(info.param.name);
                         });

TEST(DurableFitsErrors, AFolderThatIsNotThere)
{
    EXPECT_EQ(-1, UPDTDurableFits("/nonexistent/vemo-fits", 1, nullptr));
}

} // namespace
