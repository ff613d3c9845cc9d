/*
 * Tests the check of a directory against its checksum.vemo manifest, and the four-byte sample that
 * a manifest line records besides size and CRC. The CksumCheck fixture builds a fresh tree for
 * each test; Line makes manifest lines with its own arithmetic, so a mistake in the library cannot
 * confirm itself. Tests then write a manifest, change files or the manifest, and compare the
 * returned code and sometimes the log. The CksumSample tests call the sampler directly, and the
 * last one feeds its output back into the directory check.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/vlibc_err.h"
#include "lib/cksum/cksum_env.h"
#include "lib/cksum/vemo_cksum.h"
#include "tests/support/files.h"
#include "tests/support/host_needs.h"

namespace {

using cksum_env::Crc32;
using vemotest::ReadFile;
using vemotest::WriteFile;

const char *const kDir = "/tmp/t/boot";

std::string Sh(const std::string &cmd) { return std::to_string(system(cmd.c_str())); }

// A manifest line made here, independently of the code under test: the
// sample position `pos` must leave four bytes to read (pos + 3 < size).
std::string Line(const std::string &name, const std::string &content, size_t pos)
{
    // For "0123456789" at position 3 the value is 51 + 52 + 53 + 54 = 210, and the fourth field is
    // size plus position, 10 + 3 = 13. Bytes past the end are left out, so "ab" sums only two.
    unsigned value = 0;
    for (size_t i = pos; i < pos + 4 && i < content.size(); i++) {
        value += static_cast<unsigned char>(content[i]);
    }
    return std::to_string(Crc32(content)) + " " + std::to_string(content.size()) + " " + name +
           " " + std::to_string(content.size() + pos) + " " + std::to_string(value) + "\n";
}

bool LogHas(const std::vector<std::string> &lines, const std::string &part)
{
    for (const std::string &line : lines) {
        if (line.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Gives each test /tmp/t/boot with two regular files of different length, a two-byte file, an
// empty one, a FIFO and a symbolic link. The neighbour /tmp/t/boot2 shares the beginning of its
// name with boot, which the test for outside entries needs.
class CksumCheck : public ::testing::Test {
  protected:
    const std::string a_ = "0123456789"; // 10 bytes, sampled at 3: '3'+'4'+'5'+'6'
    const std::string b_ = std::string(5000, 'x') + "tail";

    void SetUp() override
    {
        VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
        cksum_env::EnterCksumEnv();
        // The scratch file goes too, so nothing an earlier test planted or left under that name
        // can affect this one.
        Sh("rm -rf /tmp/t /tmp/cksum.tmp; mkdir -p /tmp/t/boot/sub /tmp/t/boot2");
        WriteFile(Path("a"), a_);
        WriteFile(Path("sub/b"), b_);
        WriteFile(Path("ab"), "ab");
        WriteFile(Path("e"), "");
        ASSERT_EQ(0, mkfifo(Path("f").c_str(), 0600));
        ASSERT_EQ(0, symlink("a", Path("l").c_str()));
        cksum_env::TakeLog();
        alarm(30); // a FIFO opened by mistake would block for ever
    }
    // Cancels the alarm, which would otherwise end the process during a later test.
    void TearDown() override { alarm(0); }

    static std::string Path(const std::string &name) { return std::string(kDir) + "/" + name; }

    // The data lines of every kind of entry.
    std::string GoodLines() const
    {
        // The empty file, the FIFO and the link are written by hand because their sample values do
        // not come from file bytes. The link's size is the length of its text, "a", so its fourth
        // field is 1 + 0. For sub/b the sample lies among the 'x' bytes: 5004 + 4001 = 9005.
        return Line("a", a_, 3) + Line("sub/b", b_, 4001) + Line("ab", "ab", 0) + "0 0 e 0 2767\n" +
               "0 0 f 51 1824\n" + "0 1 l 1 0\n";
    }
    static void Manifest(const std::string &text) { WriteFile(Path("checksum.vemo"), text); }
    static int Check() { return VEMOCksumCheckDir(kDir); }
};

TEST_F(CksumCheck, EveryKindOfEntryPassesWithOrWithoutFinalNewline)
{
    std::string lines = GoodLines();
    Manifest(lines);
    EXPECT_EQ(0, Check());
    // Drops the last line feed; a final line without one must still be read in full.
    Manifest(lines.substr(0, lines.size() - 1));
    EXPECT_EQ(0, Check());
    // The 2-byte file: position 0, both bytes summed, field 4 is its size.
    EXPECT_EQ(std::to_string(Crc32("ab")) + " 2 ab 2 195\n", Line("ab", "ab", 0));
    EXPECT_TRUE(cksum_env::TakeLog().empty());
}

TEST_F(CksumCheck, SummaryLineEndsTheManifest)
{
    // Sums over the lines: sizes 10+5004+2, positions 13+9005+2+0+51+1, values.
    std::string lines = GoodLines();
    int64_t s2 = 0, s4 = 0, s5 = 0;
    for (size_t at = 0; at < lines.size();) {
        size_t nl = lines.find('\n', at);
        std::string crc, size, name, pos, value;
        std::istringstream(lines.substr(at, nl - at)) >> crc >> size >> name >> pos >> value;
        s2 += std::stoll(size), s4 += std::stoll(pos), s5 += std::stoll(value);
        at = nl + 1;
    }
    // d4 shifts the sum of field 4. A shift of 1 gives a summary that is wrong in a single number
    // and must fail.
    auto summary = [&](int64_t d4) {
        return "# Vemocksum " + std::to_string(s2) + " " + std::to_string(s4 + d4) + " " +
               std::to_string(s5) + "\n";
    };
    // The blank after '#' is optional.
    std::string noBlank = summary(0);
    noBlank.erase(1, 1); // "#Vemocksum ..."
    // Reading stops at the summary, so text after it does no harm. A summary with a longer keyword
    // or a missing number fails. So does one without entries, although its zeros would be the
    // right sums: a manifest must list at least one file.
    struct Case {
        std::string manifest;
        // Nonzero demands the summary line; with 0 a manifest may end without it.
        int strict;
        int expected;
    } cases[] = {
        {lines + summary(0) + "garbage that is never read\n", 0, 0},
        {lines + noBlank, 0, 0},
        {lines + summary(0), 1, 0},
        {lines + summary(1), 0, VEMO_CKSUM_ERR_MISMATCH},
        {lines + "# Vemocksumx 0 0 0\n", 0, VEMO_CKSUM_ERR_MISMATCH},
        {lines + "# Vemocksum " + std::to_string(s2) + " " + std::to_string(s4) + "\n", 0,
         VEMO_CKSUM_ERR_MISMATCH},
        {"# Vemocksum 0 0 0\n", 0, VEMO_CKSUM_ERR_MISMATCH},
        {lines, 1, VEMO_CKSUM_ERR_MISMATCH}, // strict wants the summary
    };
    for (const Case &c : cases) {
        Manifest(c.manifest);
        EXPECT_EQ(c.expected, VEMOCksumCheckDirEx(kDir, c.strict)) << c.manifest;
    }
}

TEST_F(CksumCheck, MalformedManifests)
{
    std::string good = Line("a", a_, 3);
    // An empty manifest is a failure and does not pass as "nothing to check". A blank line is
    // refused wherever it stands, and so are lines with fewer than five fields or a number that
    // begins with a letter.
    struct Case {
        std::string manifest;
        int expected;
    } cases[] = {
        {"", VEMO_CKSUM_ERR_MISMATCH},
        {"\n" + good, VEMO_CKSUM_ERR_MISMATCH},
        {good + " \t \n" + good, VEMO_CKSUM_ERR_MISMATCH},
        {good + "\n", VEMO_CKSUM_ERR_MISMATCH}, // an empty line after a good one
        {std::to_string(Crc32(a_)) + " 10\n", VEMO_CKSUM_ERR_MISMATCH},
        {std::to_string(Crc32(a_)) + " 10 a 13\n", VEMO_CKSUM_ERR_MISMATCH},
        {std::to_string(Crc32(a_)) + " 10 a x13 18\n", VEMO_CKSUM_ERR_MISMATCH},
        // 16 digits: the last one is read as field 2.
        {"1234567890123456 10 a 13 18\n", VEMO_CKSUM_ERR_MISMATCH},
        // The size compares as text with the tool's output.
        {std::to_string(Crc32(a_)) + " 010 a 13 18\n", VEMO_CKSUM_ERR_MISMATCH},
    };
    for (const Case &c : cases) {
        Manifest(c.manifest);
        EXPECT_EQ(c.expected, Check()) << c.manifest;
    }
    EXPECT_EQ(VEMO_CKSUM_ERR_PATH, VEMOCksumCheckDir(nullptr));
    EXPECT_EQ(VEMO_CKSUM_ERR_PATH, VEMOCksumCheckDir(""));
    // boot2 exists but holds no manifest, which gives the open error instead of a mismatch.
    EXPECT_EQ(VLIBC_ERR_OPEN, VEMOCksumCheckDir("/tmp/t/boot2"));
}

// A FIFO's field 4 is only summed, so a crafted manifest can make the sum
// of field 4 pass the 64-bit range: the check stays defined, and no summary
// of 15-digit numbers can match such a sum.
TEST_F(CksumCheck, FieldSumsNearThe64BitLimit)
{
    const std::string big = "999999999999999"; // the largest 15-character field
    const std::string fifo = "0 0 f " + big + " 1824\n";
    std::string many;
    for (int i = 0; i < 9300; i++) { // 9300 * (10^15 - 1) > 2^63 - 1
        many += fifo;
    }
    // The sum of field 5 is given correctly, 16963200, and the sizes sum to 0, so the last case
    // can fail only on field 4.
    const std::string s5 = std::to_string(9300 * 1824);
    struct Case {
        const char *name;
        std::string manifest;
        int expected;
    } cases[] = {
        {"one largest field, summary matches", fifo + "# Vemocksum 0 " + big + " 1824\n", 0},
        {"sum past the limit, no summary", many, 0},
        {"sum past the limit, largest summary", many + "# Vemocksum 0 " + big + " " + s5 + "\n",
         VEMO_CKSUM_ERR_MISMATCH},
    };
    for (const Case &c : cases) {
        Manifest(c.manifest);
        EXPECT_EQ(c.expected, Check()) << c.name;
    }
}

TEST_F(CksumCheck, EntriesOutsideTheDirectoryOrMissingAreRefused)
{
    // Both outside files have the content that the manifest lines describe. The refusal thus rests
    // on where they lie and not on their bytes.
    WriteFile("/tmp/t/x", a_);
    WriteFile("/tmp/t/boot2/x", a_);
    // "out" leads to a regular file, so the trailing slash in "out/" makes realpath fail. That is
    // why this row expects the same message as a missing file.
    ASSERT_EQ(0, symlink("../x", Path("out").c_str()));
    const char *const kOutside = "Realpath is not compatible with input path";
    struct Case {
        std::string name;
        std::string log;
    } cases[] = {
        {"../x", kOutside},
        {"../boot2/x", kOutside}, // a sibling whose name begins with the directory's
        {"out/", "Failed to get realpath[0x"},
        {"nothere", "Failed to get realpath[0x"},
    };
    for (const Case &c : cases) {
        // A good line comes first, so the failure belongs to the second entry.
        Manifest(Line("a", a_, 3) + Line(c.name, a_, 3));
        EXPECT_EQ(VEMO_CKSUM_ERR_MISMATCH, Check()) << c.name;
        EXPECT_TRUE(LogHas(cksum_env::TakeLog(), c.log)) << c.name;
    }
    // A link inside that leads outside.
    ASSERT_EQ(0, symlink("/tmp/t/x", Path("abs").c_str()));
    // The size field is 8, the length of the link's text "/tmp/t/x".
    Manifest("0 8 abs 8 8\n");
    EXPECT_EQ(VEMO_CKSUM_ERR_MISMATCH, Check());
    EXPECT_TRUE(LogHas(cksum_env::TakeLog(), kOutside));
}

TEST_F(CksumCheck, ChangedFilesFail)
{
    Manifest(Line("a", a_, 3) + Line("sub/b", b_, 4001));
    ASSERT_EQ(0, Check());
    // The manifest has 13 in field 4 for "a", and the position is that minus the present size. At
    // 14 bytes it becomes -1, a position error; at 11 it is 2, where other bytes are summed; at 4
    // it is 9, past the end, a read error. Swapping two sampled bytes keeps the sum at 210, so
    // only the CRC shows it.
    struct Case {
        const char *what;
        std::string content;
        int expected;
    } cases[] = {
        {"grew by more than its position", a_ + "0123", VEMO_CKSUM_ERR_POSITION},
        {"grew by less", a_ + "0", VEMO_CKSUM_ERR_MISMATCH},
        {"byte changed at the sample", "012x456789", VEMO_CKSUM_ERR_MISMATCH},
        {"byte changed elsewhere", "x123456789", VEMO_CKSUM_ERR_MISMATCH},
        {"same bytes swapped at the sample", "0124356789", VEMO_CKSUM_ERR_MISMATCH},
        {"shrank below its sample", "0123", VLIBC_ERR_READ},
        {"shrank", "012345678", VEMO_CKSUM_ERR_MISMATCH},
    };
    for (const Case &c : cases) {
        WriteFile(Path("a"), c.content);
        EXPECT_EQ(c.expected, Check()) << c.what;
    }
    // A listed directory: the tool fails on it.
    Manifest("0 4096 sub 4096 0\n");
    EXPECT_EQ(VLIBC_ERR_SYSCALL, Check());
}

TEST_F(CksumCheck, ScratchFileIsNeverALinkOrForeignFile)
{
    WriteFile("/tmp/victim", "keep");
    // The link is planted where the check writes the tool's output. It must be replaced by a new
    // file, and the file it names must keep its content.
    ASSERT_EQ(0, symlink("/tmp/victim", VEMO_CKSUM_SCRATCH));
    Manifest(Line("a", a_, 3));
    EXPECT_EQ(0, Check());
    EXPECT_EQ("keep", ReadFile("/tmp/victim"));
    struct stat st;
    // With lstat a remaining link would be seen as a link, where stat would report its target.
    ASSERT_EQ(0, lstat(VEMO_CKSUM_SCRATCH, &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    // The scratch file keeps the output of the last run: CRC, size and full path.
    EXPECT_EQ(std::to_string(Crc32(a_)) + " 10 " + Path("a") + "\n", ReadFile(VEMO_CKSUM_SCRATCH));

    // A folder planted at the name is cleared away; the check goes on.
    Sh("rm -f /tmp/cksum.tmp; mkdir -p /tmp/cksum.tmp/x");
    EXPECT_EQ(0, Check());
    ASSERT_EQ(0, lstat(VEMO_CKSUM_SCRATCH, &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The read-back never follows a link, nor trusts a file of another user.
    Sh("rm -rf /tmp/cksum.tmp; ln -s /tmp/victim /tmp/cksum.tmp");
    EXPECT_EQ(VLIBC_ERR_OPEN, VEMOCksumFileCompare("0", "4"));
    // The content matches the arguments "0" and "4", so the open error can only come from the
    // foreign owner.
    Sh("rm -f /tmp/cksum.tmp; echo '0 4' > /tmp/cksum.tmp; chown 1234 /tmp/cksum.tmp");
    EXPECT_EQ(VLIBC_ERR_OPEN, VEMOCksumFileCompare("0", "4"));
}

TEST(CksumSample, FixedTriplesAndThePositionRule)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    cksum_env::EnterCksumEnv();
    Sh("rm -rf /tmp/s; mkdir -p /tmp/s");
    WriteFile("/tmp/s/ten", "0123456789");
    WriteFile("/tmp/s/three", "abc");
    WriteFile("/tmp/s/five", "abcde");
    WriteFile("/tmp/s/empty", "");
    ASSERT_EQ(0, mkfifo("/tmp/s/fifo", 0600));
    ASSERT_EQ(0, mknod("/tmp/s/blk", S_IFBLK | 0600, makedev(7, 200)));
    ASSERT_EQ(0, mknod("/tmp/s/chr", S_IFCHR | 0600, makedev(1, 3)));
    ASSERT_EQ(0, symlink("three/long/target", "/tmp/s/link"));
    struct Case {
        const char *path;
        // This is field 4 of a manifest line, size plus position; the call puts the plain position
        // in its place. For "ten", 13 becomes 3. With 18 the position would be 8, where four bytes
        // no longer fit, so it moves back to 4. A value of 9 is below the size and is an error.
        int64_t posIn;
        int rc;
        // -7 marks outputs that a failed call must leave untouched. The devices, the FIFO and the
        // empty file have fixed results that do not depend on posIn. For the link, size is the 17
        // characters of its text, and 19 - 17 = 2 serves as both position and value.
        int64_t pos, value, size;
    } cases[] = {
        {"/tmp/s/blk", 5, 0, 117, 2552, 0},
        {"/tmp/s/chr", -1, 0, 130, 1814, 0},
        {"/tmp/s/fifo", 0, 0, 51, 1824, 0},
        {"/tmp/s/empty", 77, 0, 0, 2767, 0},
        {"/tmp/s/ten", 13, 0, 3, '3' + '4' + '5' + '6', 10},
        {"/tmp/s/ten", 16, 0, 6, '6' + '7' + '8' + '9', 10},
        {"/tmp/s/ten", 18, 0, 4, '4' + '5' + '6' + '7', 10}, // moved back by 4
        {"/tmp/s/five", 7, 0, 1, 'b' + 'c' + 'd' + 'e', 5},  // moved to size - 4
        {"/tmp/s/three", 5, 0, 0, 'a' + 'b' + 'c', 3},       // shorter than 4 bytes
        {"/tmp/s/link", 19, 0, 2, 2, 17},                    // link text, nothing read
        {"/tmp/s/ten", 9, VEMO_CKSUM_ERR_POSITION, -7, -7, -7},
        {"/tmp/s/ten", 40, VLIBC_ERR_READ, -7, -7, -7},
        {"/tmp/s/missing", 0, VLIBC_ERR_STAT, -7, -7, -7},
    };
    for (const Case &c : cases) {
        int64_t pos = c.posIn, value = -7, size = -7;
        EXPECT_EQ(c.rc, VEMOCksumFileSampleGet(c.path, &pos, &value, &size))
            << c.path << " " << c.posIn;
        if (c.rc == 0) {
            EXPECT_EQ(c.pos, pos) << c.path << " " << c.posIn;
        } else {
            EXPECT_EQ(c.posIn, pos) << "outputs untouched on failure";
        }
        EXPECT_EQ(c.value, value) << c.path << " " << c.posIn;
        EXPECT_EQ(c.size, size) << c.path << " " << c.posIn;
    }
}

TEST(CksumSample, WriterSampleVerifiesAndRandomPositionsStayInside)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    cksum_env::EnterCksumEnv();
    Sh("rm -rf /tmp/w; mkdir -p /tmp/w");
    std::string manifest;
    for (int i = 0; i < 20; i++) {
        std::string name = std::string("f").append(std::to_string(i));
        // Sizes run from 1 to 704 bytes, so the first file is shorter than a sample.
        std::string content(1 + i * 37, static_cast<char>('A' + i));
        // One different byte in the middle makes the sum depend on the position; in a uniform file
        // most positions would give the same value.
        content[content.size() / 2] = 'z';
        WriteFile("/tmp/w/" + name, content);
        // A position of -1 lets the sampler choose one itself, so the loop can demand only that it
        // lies within the file.
        int64_t pos = -1, value = 0, size = 0;
        ASSERT_EQ(0, VEMOCksumFileSampleGet(("/tmp/w/" + name).c_str(), &pos, &value, &size));
        ASSERT_GE(pos, 0);
        ASSERT_LT(pos, std::max<int64_t>(size, 1));
        manifest += std::to_string(Crc32(content)) + " " + std::to_string(size) + " " + name + " " +
                    std::to_string(size + pos) + " " + std::to_string(value) + "\n";
    }
    WriteFile("/tmp/w/checksum.vemo", manifest);
    EXPECT_EQ(0, VEMOCksumCheckDir("/tmp/w"));
}

} // namespace
