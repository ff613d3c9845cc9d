// File and directory tests, listings, line reading and line matching.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_szlist.h"
#include "settings_fixture.h"

using namespace settings_test;

namespace {

// Copies the strings, so the result does not depend on the list afterwards. Sorted by default
// because a directory yields its names in no fixed order; pass false to see the list's own order.
std::vector<std::string> Items(const VLIBSzList *l, bool sorted = true)
{
    std::vector<std::string> out;
    for (int i = 0; i < l->nItem; ++i) {
        out.emplace_back(VLIBCSzListGet(l, i));
    }
    if (sorted) {
        std::sort(out.begin(), out.end());
    }
    return out;
}

// dirs disk1, other; file diskfile; FIFO diskfifo; links disklink -> disk1,
// filelink -> diskfile, diskdead -> nowhere.
struct Tree : TempDir {
    Tree()
    {
        mkdir((*this / "disk1").c_str(), 0755);
        mkdir((*this / "other").c_str(), 0755);
        WriteFile(*this / "diskfile", "x");
        mkfifo((*this / "diskfifo").c_str(), 0600);
        // A relative target is resolved from the folder holding the link, so the tree works
        // wherever the temporary folder lies.
        symlink("disk1", (*this / "disklink").c_str());
        symlink("diskfile", (*this / "filelink").c_str());
        symlink("nowhere", (*this / "diskdead").c_str());
    }
};

TEST(FileEnumDir, TypesPatternsAndLinks)
{
    Tree tree;
    // Links count as what they point to: disklink is listed among the folders, filelink among the
    // files. The FIFO and the dangling diskdead are in no row, not even with flags 0. With 0x400
    // DISK finds diskfile, without it nothing.
    const struct {
        const char *pattern;
        int flags;
        std::vector<std::string> names;
    } cases[] = {
        {nullptr, 0, {"disk1", "diskfile", "disklink", "filelink", "other"}},
        {nullptr, 0x40, {"disk1", "disklink", "other"}},
        {nullptr, 0x80, {"diskfile", "filelink"}},
        {"disk", 0x40, {"disk1", "disklink"}},
        {"disk", 0x40 | 0x02, {"disk1", "disklink"}},
        {"link", 0x04, {"disklink", "filelink"}},
        {"DISK", 0x80 | 0x400, {"diskfile"}},
        {"DISK", 0x80, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.pattern ? c.pattern : "NULL") + " " + std::to_string(c.flags));
        VLIBSzList *list = VLIBCSzListAlloc(0);
        EXPECT_EQ(VLIBCFileEnumDir(tree.path().c_str(), c.pattern, &list, c.flags),
                  static_cast<int>(c.names.size()));
        EXPECT_EQ(Items(list), c.names);
        VLIBCSzListFree(list);
    }
}

TEST(FileEnumDir, CountIncludesEarlierItemsAndErrors)
{
    Tree tree;
    VLIBSzList *list = VLIBCSzListAlloc(0);
    VLIBCSzListPush(&list, "earlier");
    // Two files, diskfile and filelink, plus the earlier item make 3: the answer is the length of
    // the list, not the number added.
    EXPECT_EQ(VLIBCFileEnumDir(tree.path().c_str(), nullptr, &list, 0x80), 3);
    EXPECT_EQ(VLIBCFileEnumDir(tree.path().c_str(), nullptr, &list, -1), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
    EXPECT_EQ(VLIBCFileEnumDir((tree / "missing").c_str(), nullptr, &list, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0900);
    EXPECT_EQ(VLIBCFileEnumDir(tree.path().c_str(), nullptr, nullptr, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
    VLIBCSzListFree(list);
}

TEST(FileIsRegFileAndCheckDir, Kinds)
{
    Tree tree;
    EXPECT_EQ(VLIBCFileIsRegFile((tree / "diskfile").c_str()), 1);
    EXPECT_EQ(VLIBCFileIsRegFile((tree / "filelink").c_str()), 1);
    EXPECT_EQ(VLIBCFileIsRegFile((tree / "disk1").c_str()), 0);
    EXPECT_EQ(VLIBCFileIsRegFile((tree / "diskfifo").c_str()), 0);
    EXPECT_EQ(VLIBCFileIsRegFile((tree / "missing").c_str()), 0);
    EXPECT_EQ(VLIBCFileIsRegFile(nullptr), 0);

    EXPECT_EQ(VLIBCFileCheckDir((tree / "disk1").c_str()), 1);
    EXPECT_EQ(VLIBCFileCheckDir((tree / "disklink").c_str()), 1);
    EXPECT_EQ(VLIBCFileCheckDir((tree / "diskfile").c_str()), 0);
    // Cleared so that a code found below was set by the call just made.
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCFileCheckDir((tree / "missing").c_str()), 0);
    EXPECT_EQ(VLIBCErrGet(), 0) << "a missing path is no error";
    // Here a plain file stands where a folder is needed, which the system reports as ENOTDIR and
    // not as ENOENT, so it counts as an error, unlike the missing path above.
    EXPECT_EQ(VLIBCFileCheckDir((tree / "diskfile/x").c_str()), 0);
    EXPECT_EQ(VLIBCErrGet(), 0x2700);
    // Even "/" is refused, though it is a folder: it draws the same code as a relative or empty
    // path.
    for (const char *bad : {"/", "tmp", ""}) {
        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCFileCheckDir(bad), 0);
        EXPECT_EQ(VLIBCErrGet(), 0x0D00) << bad;
    }
}

TEST(FileReadLines, PiecesOfAtMost1023Bytes)
{
    TempDir dir;
    std::string f = dir / "f";
    // 2499 x and a newline are 2500 bytes, cut into 1023 + 1023 + 454, so the third piece is 453 x
    // and the newline. With the two short lines that makes 5 items; newlines are kept.
    WriteFile(f, std::string(2499, 'x') + "\nshort\nlast");
    VLIBSzList *list = VLIBCSzListAlloc(0);
    EXPECT_EQ(VLIBCFileReadLines(f.c_str(), &list), 0);
    ASSERT_EQ(list->nItem, 5);
    EXPECT_EQ(strlen(VLIBCSzListGet(list, 0)), 1023u);
    EXPECT_EQ(strlen(VLIBCSzListGet(list, 1)), 1023u);
    EXPECT_EQ(VLIBCSzListGet(list, 2), std::string(453, 'x') + "\n");
    EXPECT_STREQ(VLIBCSzListGet(list, 3), "short\n");
    EXPECT_STREQ(VLIBCSzListGet(list, 4), "last");

    EXPECT_EQ(VLIBCFileReadLines(dir.path().c_str(), &list), -1) << "a directory cannot be read";
    EXPECT_EQ(VLIBCFileReadLines((dir / "missing").c_str(), &list), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0900);
    EXPECT_EQ(VLIBCFileReadLines(nullptr, &list), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
    VLIBCSzListFree(list);
}

TEST(FileLineMatch, Table)
{
    // With 0x04 the pattern has to stand at the end, with 0x02 at the start, with 0 anywhere. A #
    // or ; rules a line out as its very first byte, so " #ab" still matches. Under 0x400 case is
    // ignored beyond ASCII: ß upper-cased is SS, so straße finds STRASSE. The byte 0xff is not
    // valid UTF-8 and matches nothing.
    const struct {
        const char *line;
        const char *pattern;
        int flags;
        int match;
    } cases[] = {
        {"ab\n", "b", 0x04, 1},
        {"ba", "b", 0x04, 0},
        {"x", "abc", 0x04, 0},
        {"ab\nc", "b", 0x04, 1}, // the end is the last newline
        {"abc", "ab", 0x02, 1},
        {"cab", "ab", 0x02, 0},
        {"xaby", "ab", 0, 1},
        {"#ab", "ab", 0, 0},
        {";ab", "ab", 0, 0},
        {" #ab", "ab", 0, 1},
        {"été", "ÉTÉ", 0x400, 1},
        {"été", "ÉTÉ", 0, 0},
        {"STRASSE", "straße", 0x400, 1},
        // A pattern that grows when upper-cased ('ŉ' to 'ʼN') still matches
        // only what it matches, not every line.
        {"anything", "ŉ", 0x400, 0},
        {"xʼny", "ŉ", 0x400, 1},
        {"ab", "\xff", 0x400, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.line) + " / " + c.pattern);
        EXPECT_EQ(VLIBCFileLineMatch(c.line, c.pattern, c.flags), c.match);
    }
    // 0 also means no match, so the recorded code is what sets a bad argument apart.
    EXPECT_EQ(VLIBCFileLineMatch(nullptr, "a", 0), 0);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
    EXPECT_EQ(VLIBCFileLineMatch("a", "a", -1), 0);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
}

} // namespace
