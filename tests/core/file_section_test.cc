// Settings files read whole or by section into a hash, and written back
// from hashes through the temporary file.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_szhash.h"
#include "core/vlibc_szlist.h"
#include "settings_fixture.h"
#include "tests/support/host_needs.h"

using namespace settings_test;

namespace {

using Pairs = std::map<std::string, std::string>;

// Owns a hash for the length of a test.
struct Hash {
    // Calls that add to the hash take the address of this pointer, so tests hand over &hash.h and
    // keep no copy of h.
    VLIBSzHash *h = VLIBCSzHashAlloc(0);
    Hash() = default;
    explicit Hash(const Pairs &pairs)
    {
        for (const auto &[k, v] : pairs) {
            VLIBCSzHashSetValue(&h, k.c_str(), v.c_str());
        }
    }
    ~Hash() { VLIBCSzHashFree(h); }
    // Copies everything into a std::map, so comparisons do not depend on the order in which the
    // hash lists its keys.
    Pairs Contents() const
    {
        Pairs out;
        VLIBSzList *keys = VLIBCSzListAlloc(0);
        VLIBCSzHashEnumKey(h, &keys);
        for (int i = 0; i < keys->nItem; ++i) {
            // The key text belongs to the list, which is why the list is freed only after the loop
            // has copied the strings.
            const char *k = VLIBCSzListGet(keys, i);
            out[k] = VLIBCSzHashGetValue(h, k);
        }
        VLIBCSzListFree(keys);
        return out;
    }
};

// Owns a string list in the same way. Items keeps order and duplicates, which the map from
// Hash::Contents would lose.
struct List {
    VLIBSzList *l = VLIBCSzListAlloc(0);
    ~List() { VLIBCSzListFree(l); }
    std::vector<std::string> Items() const
    {
        std::vector<std::string> out;
        for (int i = 0; i < l->nItem; ++i) {
            out.emplace_back(VLIBCSzListGet(l, i));
        }
        return out;
    }
};

TEST(FileGetPair, EveryPairLineLaterLinesWin)
{
    TempDir dir;
    // Four lines give nothing: the two comments, the blank one and "c", which has no separator.
    // The line for e shows that blanks around key and value go, that the quotes go, and that the
    // split is at the first "=", leaving x=y. The last line counts without a newline.
    WriteFile(dir / "f", "a=1\n#b=2\n\nc\n;d=4\n e = \"x=y\" \na=3");
    Hash hash;
    // Three lines hold pairs but the result is 2, since a appears twice and counts once.
    EXPECT_EQ(VLIBCFileGetPair((dir / "f").c_str(), &hash.h), 2);
    EXPECT_EQ(hash.Contents(), (Pairs{{"a", "3"}, {"e", "x=y"}}));

    // A missing file and a null path both return -1; only the error code tells them apart.
    EXPECT_EQ(VLIBCFileGetPair((dir / "missing").c_str(), &hash.h), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0900);
    EXPECT_EQ(VLIBCFileGetPair(nullptr, &hash.h), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
}

TEST(FileGetKeys, FilterKeepsFirstAndStopsWhenAllFound)
{
    TempDir dir;
    WriteFile(dir / "f", "a=1\n#c=0\nb=2\nc=3\na=9\n");
    List wanted;
    VLIBCSzListPush(&wanted.l, "a");
    VLIBCSzListPush(&wanted.l, "c");
    Hash hash;
    // Reading stops at c=3, when both wanted keys have been found, so a=9 never replaces a=1. The
    // commented c does not count as a find.
    EXPECT_EQ(VLIBCFileGetKeys((dir / "f").c_str(), wanted.l, &hash.h, "="), 2);
    EXPECT_EQ(hash.Contents(), (Pairs{{"a", "1"}, {"c", "3"}}));
    EXPECT_EQ(wanted.l->nItem, 2) << "the caller's list is not consumed";

    // Without a filter every pair, later lines winning; any separator char.
    Hash all;
    WriteFile(dir / "g", "a: 1\nb=2\n:x\nnosep\na=9\n");
    // Each character of the last argument separates by itself: "a: 1" splits at the colon and
    // "b=2" at the equals sign. ":x" has an empty key and "nosep" no separator, so both are passed
    // over.
    EXPECT_EQ(VLIBCFileGetKeys((dir / "g").c_str(), nullptr, &all.h, ":="), 2);
    EXPECT_EQ(all.Contents(), (Pairs{{"a", "9"}, {"b", "2"}}));
}

TEST(FileGetKeys, ReturnsWithoutWaitingForTheEndOnceAllAreFound)
{
    TempDir dir;
    std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        // Opening a FIFO for writing waits until a reader opens it, so it does not matter which
        // process gets there first.
        int fd = open(fifo.c_str(), O_WRONLY);
        if (write(fd, "a=1\nc=3\n", 8) != 8) {
            _exit(1);
        }
        sleep(30); // keeps the pipe open: no end of file
        _exit(0);
    }
    List wanted;
    VLIBCSzListPush(&wanted.l, "a");
    VLIBCSzListPush(&wanted.l, "c");
    Hash hash;
    // The writer still has the pipe open, so a reader that insisted on end of file would sit here
    // until the 30 seconds are over.
    EXPECT_EQ(VLIBCFileGetKeys(fifo.c_str(), wanted.l, &hash.h, "="), 2);
    // Ends the sleeping writer at once; the wait then collects it so that no zombie is left.
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
}

TEST(FileGetSection, FirstSectionOfThatNameOnly)
{
    TempDir dir;
    WriteFile(dir / "f", "top=0\n[s]\nx=1\n#k=v\n[t]\ny=2\n[s]\nz=3\n");
    Hash hash;
    // Reading starts at the first [s] and ends at [t]; top lies before it and z in a later section
    // of the same name, so neither is returned. Inside a section "#k=v" is an ordinary pair with
    // the key "#k", while VLIBCFileGetPair skips such a line.
    EXPECT_EQ(VLIBCFileGetSection((dir / "f").c_str(), "s", &hash.h), 2);
    EXPECT_EQ(hash.Contents(), (Pairs{{"x", "1"}, {"#k", "v"}}));

    Hash none;
    // A section that isn't there is an empty result, not an error.
    EXPECT_EQ(VLIBCFileGetSection((dir / "f").c_str(), "u", &none.h), 0);
}

TEST(FileMatchSection, HeaderLines)
{
    // A header starts with "[" in the first column and has "]" as its last character once trailing
    // white space is dropped. That is why "[net] x" and " [net]" fail, while "[ne]t]" is a header
    // with the name "ne]t". An empty name is accepted too.
    const struct {
        const char *line;
        int isSection;
        int matchesNet;
    } cases[] = {
        {"[net]", 1, 1},  {"[net]  \n", 1, 1}, {"[net] x", 0, 0},
        {" [net]", 0, 0}, {"[network]", 1, 0}, {"[ne]t]", 1, 0},
        {"[]", 1, 0},     {"[net", 0, 0},      {"]", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        int cb = static_cast<int>(strlen(c.line));
        EXPECT_EQ(VLIBILineIsSection(c.line, cb), c.isSection);
        EXPECT_EQ(VLIBCFileMatchSection(c.line, cb, "net"), c.matchesNet);
    }
    // Four bytes hold three characters and the terminator: "abc" just fits, and "abcd" is refused
    // instead of being cut.
    char name[4];
    EXPECT_EQ(VLIBILineSectionNameGet("[abc] \n", 7, name, sizeof(name)), 1);
    EXPECT_STREQ(name, "abc");
    EXPECT_EQ(VLIBILineSectionNameGet("[abcd]", 6, name, sizeof(name)), 0);
    // Bad arguments give a third result, -1, so the return value can't be used as a plain yes or
    // no.
    EXPECT_EQ(VLIBCFileMatchSection(nullptr, 0, "net"), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
}

TEST(FileGetSectionValue, ValueCodesAndCut)
{
    TempDir dir;
    std::string f = dir / "f";
    WriteFile(f, "[e]\n[f]\nk=abcdef\n");
    char value[16];
    // An empty section and an absent one give the same code, so a caller can't tell them apart. A
    // section with pairs but without the key gives a different one.
    EXPECT_EQ(VLIBCFileGetSectionValue(f.c_str(), "e", "k", value, sizeof(value)), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x2200);
    EXPECT_EQ(VLIBCFileGetSectionValue(f.c_str(), "g", "k", value, sizeof(value)), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x2200);
    EXPECT_EQ(VLIBCFileGetSectionValue(f.c_str(), "f", "q", value, sizeof(value)), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x2000);
    EXPECT_EQ(VLIBCFileGetSectionValue(f.c_str(), "f", "k", value, sizeof(value)), 0);
    EXPECT_STREQ(value, "abcdef");
    // A value that is too long is cut to three characters plus the terminator and still reported
    // as success, so the caller gets no sign of the loss.
    EXPECT_EQ(VLIBCFileGetSectionValue(f.c_str(), "f", "k", value, 4), 0);
    EXPECT_STREQ(value, "abc");
    EXPECT_EQ(VLIBCFileGetSectionValue(f.c_str(), "f", "k", value, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
}

TEST(FileEnumSection, NamesInOrderAndLongHeaders)
{
    TempDir dir;
    WriteFile(dir / "f", "[a]\n[]\nx=1\n[b c]  \n[not a header\n");
    List list;
    // "[]" counts as a section with an empty name, and the line without a closing bracket is
    // ignored, which makes three.
    EXPECT_EQ(VLIBCFileEnumSection((dir / "f").c_str(), &list.l), 3);
    EXPECT_EQ(list.Items(), (std::vector<std::string>{"a", "", "b c"}));

    WriteFile(dir / "g", "[" + std::string(1030, 'x') + "]\n");
    List other;
    // Cleared first, so the zero checked below shows that the failing call set no code.
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCFileEnumSection((dir / "g").c_str(), &other.l), -1);
    EXPECT_EQ(VLIBCErrGet(), 0) << "no code for a long header";
}

TEST(FileCheckFormat, PairFormats)
{
    // A usable format has a key, a "=" and a value in that order and ends in a newline; without
    // the newline the pairs would run together on one line. Null is accepted and stands for the
    // default format.
    const struct {
        const char *format;
        int ok;
    } cases[] = {
        {"%s=%s\n", 1}, {"%s=\"%s\"\n", 1}, {nullptr, 1},
        {"%s=%s", 0},   {"=%s%s\n", 0},     {"%s %s\n", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format ? c.format : "NULL");
        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCFileCheckFormat(c.format), c.ok);
        EXPECT_EQ(VLIBCErrGet(), c.ok ? 0 : 0x4000);
    }
    Hash hash(Pairs{{"k", "v"}});
    // The writer reports a bad format with its own code, not with the one the format check sets.
    EXPECT_EQ(VLIBCFileHash2File(stdout, nullptr, hash.h, "%s=%s"), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
}

TEST(FileSetKeys, RewritesInPlaceAppendsTheRestKeepsOwnerAndMode)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    TempDir dir;
    std::string f = dir / "f";
    WriteFile(f, "# head\na = 1\nb=2");
    ASSERT_EQ(chown(f.c_str(), 1234, 1235), 0);
    ASSERT_EQ(chmod(f.c_str(), 0600), 0);
    Hash set(Pairs{{"a", "9"}, {"z", "8"}});
    EXPECT_EQ(VLIBCFileSetKeys(f.c_str(), set.h, nullptr, nullptr), 2);
    // The line for a keeps its place but is written anew in the default format, so the blanks
    // around "=" go. b=2 had no newline and gains one before z is appended.
    EXPECT_EQ(ReadFile(f), "# head\na=9\nb=2\nz=8\n");
    // The caller's hash is changed: a key found in the file is taken out of it, and one that had
    // to be appended stays. A caller who needs the full set afterwards must keep a copy.
    EXPECT_EQ(set.Contents(), (Pairs{{"z", "8"}}));
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    // The file is replaced through a temporary one, so owner, group and mode survive only because
    // they are carried over.
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 1235u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"f"});
}

TEST(FileSetKeys, DeletesAndRewritesOnlyTheFirstLineOfAKey)
{
    // The count is of changes, not of keys: with b in both hashes, dropping its line is one and
    // appending it is another, so 2. A key-only line such as "k" can be replaced here, although
    // the readers skip it.
    const struct {
        const char *name;
        std::string before;
        Pairs set;
        Pairs del;
        int count;
        std::string after;
    } cases[] = {
        {"delete the first of two", "b=1\nb=2\n", {}, {{"b", ""}}, 1, "b=2\n"},
        {"set the first of two", "b=1\nb=2\n", {{"b", "x"}}, {}, 1, "b=x\nb=2\n"},
        {"a line of a key in both is dropped, the key then appended",
         "b=1\nc=2\n",
         {{"b", "x"}},
         {{"b", ""}},
         2,
         "c=2\nb=x\n"},
        {"key-only line replaced", "k\nm=1\n", {{"k", "v"}}, {}, 1, "k=v\nm=1\n"},
        {"comments and blanks kept",
         "#k=1\n\n ;k=2\nk=3\n",
         {{"k", "v"}},
         {},
         1,
         "#k=1\n\n ;k=2\nk=v\n"},
        {"empty file gets the pair", "", {{"k", "v"}}, {}, 1, "k=v\n"},
    };
    TempDir dir;
    std::string f = dir / "f";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(f, c.before);
        Hash set(c.set);
        Hash del(c.del);
        EXPECT_EQ(VLIBCFileSetKeys(f.c_str(), set.h, del.h, nullptr), c.count);
        EXPECT_EQ(ReadFile(f), c.after);
        // Keys that were deleted are removed from the caller's hash as well.
        EXPECT_TRUE(del.Contents().empty());
    }
}

TEST(FileSetKeys, MissingFileIsCreated0644AndBadFormatsRefused)
{
    TempDir dir;
    std::string f = dir / "new.conf";
    // Under this umask a plainly created file would come out as 0600, so the 0644 expected below
    // has to be set explicitly. The old mask is restored right after the call because it applies
    // to the whole process.
    mode_t old = umask(077);
    Hash set(Pairs{{"k", "v"}});
    EXPECT_EQ(VLIBCFileSetKeys(f.c_str(), set.h, nullptr, "%s=\"%s\"\n"), 1);
    umask(old);
    EXPECT_EQ(ReadFile(f), "k=\"v\"\n");
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    Hash again(Pairs{{"k", "w"}});
    EXPECT_EQ(VLIBCFileSetKeys(f.c_str(), again.h, nullptr, "%s=%s"), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
    // The format is refused before the file is touched.
    EXPECT_EQ(ReadFile(f), "k=\"v\"\n");
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
    EXPECT_EQ(VLIBCFileSetKeys((dir / "d").c_str(), again.h, nullptr, nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0900);
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"d", "new.conf"}));
}

TEST(FileSetPair, WritesTheWholeHashThroughTheTemporaryFile)
{
    TempDir dir;
    std::string f = dir / "f";
    WriteFile(f, "old=1\nother=2\n");
    ASSERT_EQ(chmod(f.c_str(), 0640), 0);
    Hash hash(Pairs{{"ab", "1"}});
    // Unlike VLIBCFileSetKeys this returns 0 on success, and it merges nothing: lines whose keys
    // are not in the hash disappear.
    EXPECT_EQ(VLIBCFileSetPair(f.c_str(), hash.h, nullptr), 0);
    EXPECT_EQ(ReadFile(f), "ab=1\n");
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A refused format leaves the old file whole (no truncation first).
    EXPECT_EQ(VLIBCFileSetPair(f.c_str(), hash.h, "%s"), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
    EXPECT_EQ(ReadFile(f), "ab=1\n");
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"f"});

    // Written with a section header by VLIBCFileHash2File and read back.
    std::string g = dir / "g";
    FILE *fp = fopen(g.c_str(), "w");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(VLIBCFileHash2File(fp, "net", hash.h, "%s=\"%s\"\n"), 0);
    // The close flushes the stream; reading the file back before it could find it empty.
    fclose(fp);
    EXPECT_EQ(ReadFile(g), "[net]\nab=\"1\"\n");
    char value[8];
    EXPECT_EQ(VLIBCFileGetSectionValue(g.c_str(), "net", "ab", value, sizeof(value)), 0);
    EXPECT_STREQ(value, "1");
}

TEST(FileSetKeys, FullFileSystemLeavesTheOldFileWhole)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    TempDir dir;
    ASSERT_TRUE(dir.MountTmpfs("size=64k"));
    std::string f = dir / "f";
    std::string big;
    // At least 40 KiB of old text plus a rewritten copy of it needs over 80 KiB, which the 64 KiB
    // file system can't hold, so the write must run out of space midway.
    while (big.size() < 40 * 1024) {
        big += "filler" + std::to_string(big.size()) + "=some settings text\n";
    }
    WriteFile(f, big);
    Hash set(Pairs{{"k", "v"}});
    EXPECT_EQ(VLIBCFileSetKeys(f.c_str(), set.h, nullptr, nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0B00);
    EXPECT_EQ(ReadFile(f), big);
    EXPECT_EQ(set.Contents(), (Pairs{{"k", "v"}}));
    // The half-written temporary file has been removed too, so the failure leaves no litter on the
    // full disk.
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"f"});
}

} // namespace
