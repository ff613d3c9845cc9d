// Key=value settings files: the line rules of the reader, the single-key
// writer and the substring replacer, with their rewrites checked on disk.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <fstream>
#include <functional>
#include <string>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_szhash.h"
#include "core/vlibc_szlist.h"
#include "settings_fixture.h"
#include "tests/support/host_needs.h"
#include "tests/support/memory_limit_child.h"

using namespace settings_test;
using vemotest::LimitedAnswer;
using vemotest::RunWithMemoryLimit;
using namespace std::string_literals;

namespace {

// result counts the value with its closing NUL, so a=b gives 4 and an empty value 1; 0 stands for
// an absent key and -1 for a failure. cbValue is the size told to the reader and may be smaller
// than the real buffer.
struct GetCase {
    const char *name;
    std::string content;
    const char *key;
    int flags;
    int cbValue;
    int result;
    int err;           // expected error code when result <= 0
    const char *value; // expected buffer; NULL: untouched
};

TEST(FileGetKeyValue, LineRules)
{
    // The line is split at its first '=', so key==v yields =v. Without flag 1 the first line with
    // the key settles the answer, even a key-only line that reads as absent; with flag 1 the
    // search goes on and the last line having a value wins. "key=" has no value, whereas "key= "
    // and two quotes give an empty one. "abcd" needs 5 bytes: size 4 fails with 0x0100, size 5
    // fits.
    const GetCase cases[] = {
        {"quoted value with '=' and blanks", "key = \"a=b\" \n", "key", 0, 16, 4, 0, "a=b"},
        {"bare value", "a=1\nkey=value\n", "key", 0, 16, 6, 0, "value"},
        {"nothing after '='", "key=\n", "key", 0, 16, 0, 0x2000, nullptr},
        {"two quotes: empty value", "key=\"\"\n", "key", 0, 16, 1, 0, ""},
        {"a blank after '=': empty value", "key= \n", "key", 0, 16, 1, 0, ""},
        {"further '=' belong to the value", "key==v\n", "key", 0, 16, 3, 0, "=v"},
        {"first of two wins", "key=1\nkey=2\n", "key", 0, 16, 2, 0, "1"},
        {"flag 1: last wins", "key=1\nkey=2\n", "key", 1, 16, 2, 0, "2"},
        {"flag 1: a later empty line is passed over", "key=1\nkey=\n", "key", 1, 16, 2, 0, "1"},
        {"comment lines never match", "#key=x\n;key=x\n", "key", 0, 16, 0, 0x2000, nullptr},
        {"a leading blank is no comment", " #key=x\n", "#key", 0, 16, 2, 0, "x"},
        {"key-only line reads as absent", "key\nkey=v\n", "key", 0, 16, 0, 0x2000, nullptr},
        {"key-only line, last wins", "key\nkey=v\n", "key", 1, 16, 2, 0, "v"},
        {"last line without newline", "a=1\nkey=last", "key", 0, 16, 5, 0, "last"},
        {"carriage return trimmed", "key=v\r\n", "key", 0, 16, 2, 0, "v"},
        {"keys are case-sensitive", "KEY=1\n", "key", 0, 16, 0, 0x2000, nullptr},
        {"absent key", "a=1\n", "key", 0, 16, 0, 0x2000, nullptr},
        {"value too long for the buffer", "key=abcd\n", "key", 0, 4, -1, 0x0100, nullptr},
        {"value just fits", "key=abcd\n", "key", 0, 5, 5, 0, "abcd"},
        {"negative flags", "key=1\n", "key", -1, 16, -1, 0x0D00, nullptr},
        {"empty key", "=1\n\n", "", 0, 16, -1, 0x0D00, nullptr},
    };
    TempDir dir;
    for (const GetCase &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir / "conf", c.content);
        char buf[16];
        // No expected value begins with Z, so a Z left in the first byte proves that nothing was
        // written, not even an empty value's NUL.
        memset(buf, 'Z', sizeof(buf));
        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCFileGetKeyValue((dir / "conf").c_str(), c.key, buf, c.cbValue, c.flags),
                  c.result);
        if (c.result <= 0) {
            EXPECT_EQ(VLIBCErrGet(), c.err);
        }
        if (c.value) {
            EXPECT_STREQ(buf, c.value);
        } else {
            EXPECT_EQ(buf[0], 'Z') << "buffer written";
        }
    }
}

TEST(FileGetKeyValue, SizeQueryAndBadArguments)
{
    TempDir dir;
    WriteFile(dir / "conf", "key=abcd\n");
    // A null buffer of size 0 asks how much room is needed: abcd and its NUL, 5. Null with size 8
    // is a bad argument, as the next call shows.
    EXPECT_EQ(VLIBCFileGetKeyValue((dir / "conf").c_str(), "key", nullptr, 0, 0), 5);

    char buf[8];
    EXPECT_EQ(VLIBCFileGetKeyValue((dir / "conf").c_str(), "key", nullptr, 8, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
    EXPECT_EQ(VLIBCFileGetKeyValue(nullptr, "key", buf, 8, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
    EXPECT_EQ(VLIBCFileGetKeyValue((dir / "conf").c_str(), nullptr, buf, 8, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);

    EXPECT_EQ(VLIBCFileGetKeyValue((dir / "missing").c_str(), "key", buf, 8, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0900);
    // A directory opens but cannot be read: a read error, not an absent key.
    EXPECT_EQ(VLIBCFileGetKeyValue(dir.path().c_str(), "key", buf, 8, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0A00);
}

TEST(FileCheckKeyValue, ComparesIgnoringCaseAndFallsBack)
{
    TempDir dir;
    // The whole value is compared, so yess does not pass for yes; 7 is the default and comes back
    // when the key is absent.
    const struct {
        std::string content;
        int result;
    } cases[] = {
        {"k=YES\n", 1}, {"k=\"yes\"\n", 1}, {"k=no\n", 0}, {"k=yess\n", 0}, {"other=yes\n", 7}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content);
        WriteFile(dir / "conf", c.content);
        EXPECT_EQ(VLIBCFileCheckKeyValue((dir / "conf").c_str(), "k", "yes", 7), c.result);
    }
    // Errors answer 0, not the default.
    EXPECT_EQ(VLIBCFileCheckKeyValue((dir / "missing").c_str(), "k", "yes", 7), 0);
    // The file still holds the last row, which lacks k, so 0 instead of 7 shows that the arguments
    // are checked before the default applies.
    EXPECT_EQ(VLIBCFileCheckKeyValue((dir / "conf").c_str(), "k", nullptr, 7), 0);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
}

// Only the file itself is left in the directory: no temporary file.
void ExpectOnlyFile(const TempDir &dir, const char *name)
{
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{name});
}

TEST(FileSetKeyValue, RewritesFirstLineDropsLaterOnesKeepsOwnerAndMode)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    TempDir dir;
    std::string f = dir / "conf";
    // " key =1" and "key=3" name the same key because blanks around it do not count. The first is
    // rewritten with its own text left of the '=', the second is dropped, and b=2 stays without a
    // newline.
    WriteFile(f, "a=1\n#c\n key =1\nkey=3\nb=2");
    // The new content arrives in a file of its own, which would belong to root, so the owner,
    // group and mode have to be carried over. Giving a file to another user needs root.
    ASSERT_EQ(chown(f.c_str(), 1234, 1235), 0);
    ASSERT_EQ(chmod(f.c_str(), 0640), 0);

    EXPECT_EQ(VLIBCFileSetKeyValue(f.c_str(), "key", "2", nullptr), 1);
    EXPECT_EQ(ReadFile(f), "a=1\n#c\n key =2\nb=2");
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 1235u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ExpectOnlyFile(dir, "conf");
}

TEST(FileSetKeyValue, ContentOfTheRewrite)
{
    // With no format the text left of the '=' is kept and "=v" and a newline follow; a format
    // builds the whole line anew. A last line without a newline is given one before the new key is
    // added, otherwise x=1key=v would result. The s suffix keeps the NUL bytes in the strings, and
    // that row shows that lines are handled by length.
    const struct {
        const char *name;
        std::string before;
        const char *format;
        std::string after;
    } cases[] = {
        {"absent key after a last line without newline", "x=1", nullptr, "x=1\nkey=v\n"},
        {"absent key after a full line", "x=1\n", nullptr, "x=1\nkey=v\n"},
        {"empty file", "", nullptr, "key=v\n"},
        {"key-only line is replaced, its newline kept out of the key", "key\nb=2\n", nullptr,
         "key=v\nb=2\n"},
        {"comments copied, the pair line replaced", "#key=1\n;key=2\nkey=3\n", nullptr,
         "#key=1\n;key=2\nkey=v\n"},
        {"quotes around the key stay", "\"key\" = 1\n", nullptr, "\"key\" =v\n"},
        {"quoted format", "key=old\n", "%s=\"%s\"\n", "key=\"v\"\n"},
        {"bytes after an embedded NUL survive", "a\0b=1\nkey=1\nc\0d\n"s, nullptr,
         "a\0b=1\nkey=v\nc\0d\n"s},
        {"blank and free-text lines copied", "\nfree text\nkey=1\n", nullptr,
         "\nfree text\nkey=v\n"},
    };
    TempDir dir;
    std::string f = dir / "conf";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(f, c.before);
        EXPECT_EQ(VLIBCFileSetKeyValue(f.c_str(), "key", "v", c.format), 1);
        EXPECT_EQ(ReadFile(f), c.after);
        ExpectOnlyFile(dir, "conf");
    }
}

TEST(FileSetKeyValue, MissingFileIsCreatedButNeverThroughALink)
{
    TempDir dir;
    std::string f = dir / "update.message";
    EXPECT_EQ(VLIBCFileSetKeyValue(f.c_str(), "extramsg", "Refused", "%s=\"%s\"\n"), 1);
    EXPECT_EQ(ReadFile(f), "extramsg=\"Refused\"\n");

    // A dangling link planted at the name: not followed, its target not
    // created; a file of our own takes the link's place.
    std::string planted = dir / "planted";
    std::string victim = dir / "victim";
    ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
    EXPECT_EQ(VLIBCFileSetKeyValue(planted.c_str(), "k", "v", nullptr), 1);
    EXPECT_NE(access(victim.c_str(), F_OK), 0);
    // The victim does not exist, so reading through a surviving link would fail; the text has to
    // come from a real file at planted.
    EXPECT_EQ(ReadFile(planted), "k=v\n");
}

TEST(FileSetKeyValue, RefusesADirectoryAndBadArguments)
{
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
    EXPECT_EQ(VLIBCFileSetKeyValue((dir / "d").c_str(), "k", "v", nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0900);
    // Neither the parent nor the folder itself may keep a temporary file.
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"d"});
    EXPECT_TRUE(Entries(dir / "d").empty());

    for (auto [file, key, value] :
         {std::tuple<const char *, const char *, const char *>{nullptr, "k", "v"},
          {"/tmp/x", nullptr, "v"},
          {"/tmp/x", "k", nullptr},
          {"/tmp/x", "", "v"}}) {
        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCFileSetKeyValue(file, key, value, nullptr), -1);
        EXPECT_EQ(VLIBCErrGet(), 0x0D00);
    }
}

// A file whose path fits PATH_MAX but whose temporary name "%s.XXXXXX" does
// not fit 4096 bytes: no temporary file can be made (0x0900).
TEST(FileSetKeyValue, TemporaryNameTooLongForItsBuffer)
{
    TempDir dir;
    std::string f = dir.path();
    while (f.size() < 3800) {
        f += "/" + std::string(200, 'd');
        ASSERT_EQ(mkdir(f.c_str(), 0755), 0);
    }
    f += "/" + std::string(4092 - f.size() - 1, 'f');
    // 4092 bytes and the NUL are 4093 and fit into 4096. The temporary name adds 7 more, a dot and
    // six X, so 4099 plus the NUL needs 4100.
    ASSERT_EQ(f.size(), 4092u);
    WriteFile(f, "key=1\n");
    // Shows that the path itself is usable, so the failures below stem from the temporary name.
    ASSERT_EQ(ReadFile(f), "key=1\n");
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCFileSetKeyValue(f.c_str(), "key", "2", nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0900);
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCFileReplaceSubStr(f.c_str(), "1", "2"), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0900);
    EXPECT_EQ(ReadFile(f), "key=1\n");
}

TEST(FileSetKeyValue, ExistingFileThatCannotBeOpenedIsNotReplaced)
{
    TempDir dir;
    std::string f = dir / "conf";
    WriteFile(f, "a=1\nb=2\n");
    // In a child whose descriptor table is full, the open fails with EMFILE.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // dup returns the lowest free number, so all numbers below next are taken. Closing it and
        // making next the limit leaves no number for an open to use.
        int next = dup(0);
        close(next);
        struct rlimit rl = {static_cast<rlim_t>(next), static_cast<rlim_t>(next)};
        setrlimit(RLIMIT_NOFILE, &rl);
        int ret = VLIBCFileSetKeyValue(f.c_str(), "a", "9", nullptr);
        // Expectations recorded in the child would not reach the parent, so the outcome travels as
        // the exit code.
        _exit(ret == -1 && VLIBCErrGet() == 0x0900 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Taking the failed open for a missing file would have left a new file with a=9 alone and lost
    // b=2.
    EXPECT_EQ(ReadFile(f), "a=1\nb=2\n");
}

// A big settings file on a small tmpfs: the copy cannot be written in full.
TEST(FileRewriteFailure, FullFileSystemLeavesTheOldFileWhole)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    TempDir dir;
    ASSERT_TRUE(dir.MountTmpfs("size=64k"));
    std::string f = dir / "conf";
    std::string big;
    // 40 KiB fits on the 64 KiB file system once; the old file and its copy together would need
    // about 80.
    while (big.size() < 40 * 1024) {
        big += "filler" + std::to_string(big.size()) + "=some settings text\n";
    }
    WriteFile(f, big);
    ASSERT_EQ(ReadFile(f).size(), big.size());

    EXPECT_EQ(VLIBCFileSetKeyValue(f.c_str(), "key", "v", nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0B00);
    EXPECT_EQ(ReadFile(f), big);
    ExpectOnlyFile(dir, "conf");

    // Lines shrink by 5 bytes from about 31, so this copy is about 34 KiB, still more than the 24
    // KiB left at most.
    EXPECT_EQ(VLIBCFileReplaceSubStr(f.c_str(), "filler", "x"), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0B00);
    EXPECT_EQ(ReadFile(f), big);
    ExpectOnlyFile(dir, "conf");
}

TEST(FileRewriteFailure, ReadOnlyDirectoryAndBusyTarget)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    TempDir dir;
    ASSERT_TRUE(dir.MountTmpfs("size=1m"));
    std::string f = dir / "conf";
    WriteFile(f, "key=1\n");

    // The target is a mount point: rename over it fails.
    ASSERT_EQ(mount(f.c_str(), f.c_str(), nullptr, MS_BIND, nullptr), 0);
    // Renaming over a mount point ends in EBUSY. The temporary file has been written by then, so
    // it has to be removed as well, which the listing below checks.
    EXPECT_EQ(VLIBCFileSetKeyValue(f.c_str(), "key", "2", nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x2800);
    EXPECT_EQ(VLIBCFileReplaceSubStr(f.c_str(), "1", "2"), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x2800);
    ASSERT_EQ(umount2(f.c_str(), 0), 0);
    EXPECT_EQ(ReadFile(f), "key=1\n");
    ExpectOnlyFile(dir, "conf");

    // No temporary file can be made in a read-only directory.
    ASSERT_TRUE(dir.RemountReadOnly());
    EXPECT_EQ(VLIBCFileSetKeyValue(f.c_str(), "key", "2", nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0900);
    EXPECT_EQ(VLIBCFileReplaceSubStr(f.c_str(), "1", "2"), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0900);
    EXPECT_EQ(ReadFile(f), "key=1\n");
    ExpectOnlyFile(dir, "conf");
}

// A file whose middle line is far longer than the reader may allocate: the
// read fails there, which is no end of file. Readers fail (0x0A00), rewriters
// fail with their read codes and leave the file byte for byte as it was,
// with no temporary file behind.
TEST(FileRewriteFailure, ReadFailingInTheMiddleOfTheFile)
{
    SKIP_UNDER_ASAN();
    TempDir dir;
    std::string f = dir / "conf";
    const size_t cbLong = 48 << 20; // a hole: the line reads as NUL bytes
    WriteFile(f, "a=1\nb=");
    ASSERT_EQ(truncate(f.c_str(), static_cast<off_t>(cbLong)), 0);
    {
        // The unnamed stream is flushed and closed at the end of this statement, before the file
        // is read back. The 5 bytes added are the newline that ends the long line and c=3 with its
        // own.
        std::ofstream(f, std::ios::binary | std::ios::app) << "\nc=3\n";
    }
    const std::string before = ReadFile(f);
    ASSERT_EQ(before.size(), cbLong + 5);

    const char *file = f.c_str();
    // A rewriter has to copy the rest of the file, so the long line stops it even when the key or
    // text stands before it. A reader is stopped if it has to go past that line to find its
    // answer.
    const struct {
        const char *name;
        std::function<int()> call;
        int result;
        int code;
    } cases[] = {
        {"set a key after the long line",
         [&] { return VLIBCFileSetKeyValue(file, "c", "9", nullptr); }, -1, 0x0B00},
        {"set a key before the long line",
         [&] { return VLIBCFileSetKeyValue(file, "a", "9", nullptr); }, -1, 0x0B00},
        {"replace a text found before the long line",
         [&] { return VLIBCFileReplaceSubStr(file, "a=", "x="); }, -1, 0x0A00},
        {"set keys from a hash",
         [&] {
             VLIBSzHash *set = VLIBCSzHashAlloc(512);
             VLIBCSzHashSetValue(&set, "c", "9");
             return VLIBCFileSetKeys(file, set, nullptr, nullptr);
         },
         -1, 0x0B00},
        {"read a key after the long line",
         [&] {
             char value[16];
             return VLIBCFileGetKeyValue(file, "c", value, sizeof(value), 0);
         },
         -1, 0x0A00},
        {"read the whole file",
         [&] {
             VLIBSzHash *hash = VLIBCSzHashAlloc(512);
             return VLIBCFileGetPair(file, &hash);
         },
         -1, 0x0A00},
        {"read a section",
         [&] {
             VLIBSzHash *hash = VLIBCSzHashAlloc(512);
             // The file has no section s; the answer must still be a read failure and not an
             // absent section.
             return VLIBCFileGetSection(file, "s", &hash);
         },
         -1, 0x0A00},
        {"list the sections",
         [&] {
             VLIBSzList *list = VLIBCSzListAlloc(512);
             return VLIBCFileEnumSection(file, &list);
         },
         -1, 0x0A00},
        // The first match ends the scan before the long line: no failure.
        {"read a key before the long line",
         [&] {
             char value[16];
             return VLIBCFileGetKeyValue(file, "a", value, sizeof(value), 0);
         },
         2, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // 8 MiB against a line of 48 MiB, so the line cannot be held in memory.
        LimitedAnswer answer = RunWithMemoryLimit(8 << 20, c.call);
        ASSERT_TRUE(answer.ran);
        EXPECT_EQ(answer.result, c.result);
        EXPECT_EQ(answer.code, c.code);
        // Compared outside EXPECT_EQ, which would print both 48 MiB strings on a mismatch.
        EXPECT_TRUE(ReadFile(f) == before);
        ExpectOnlyFile(dir, "conf");
    }
}

TEST(FileReplaceSubStr, ReplacesEveryOccurrenceWithoutOverlap)
{
    // The search goes on behind each match: aaaa holds aa twice, not three times. Inserted text is
    // not searched again, so turning a into aa ends after 3 and gives six a. The count runs over
    // the whole file, 2 + 1 for abab and xab, and past NUL bytes.
    const struct {
        std::string before;
        const char *from;
        const char *to;
        int count;
        std::string after;
    } cases[] = {
        {"aaa\n", "a", "aa", 3, "aaaaaa\n"},
        {"abab\nxab\n", "ab", "", 3, "\nx\n"},
        {"aaaa", "aa", "b", 2, "bb"},
        {"/volume1/x\0/volume1\n"s, "/volume1", "/volume2", 2, "/volume2/x\0/volume2\n"s},
    };
    TempDir dir;
    std::string f = dir / "conf";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.before);
        WriteFile(f, c.before);
        ASSERT_EQ(chmod(f.c_str(), 0600), 0);
        EXPECT_EQ(VLIBCFileReplaceSubStr(f.c_str(), c.from, c.to), c.count);
        EXPECT_EQ(ReadFile(f), c.after);
        struct stat st;
        ASSERT_EQ(stat(f.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        ExpectOnlyFile(dir, "conf");
    }
}

TEST(FileReplaceSubStr, NothingToReplaceLeavesTheFileUntouched)
{
    TempDir dir;
    std::string f = dir / "conf";
    WriteFile(f, "abc\n");
    struct stat before;
    ASSERT_EQ(stat(f.c_str(), &before), 0);
    EXPECT_EQ(VLIBCFileReplaceSubStr(f.c_str(), "zz", "y"), 0);
    EXPECT_EQ(VLIBCErrGet(), 0x2000);
    struct stat after;
    ASSERT_EQ(stat(f.c_str(), &after), 0);
    // A rewrite would put a new file, with another inode, at the name; the time stamp would betray
    // writing in place.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    ExpectOnlyFile(dir, "conf");

    // An empty old text would be found at every position for ever.
    EXPECT_EQ(VLIBCFileReplaceSubStr(f.c_str(), "", "y"), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
    EXPECT_EQ(VLIBCFileReplaceSubStr((dir / "missing").c_str(), "a", "b"), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0900);
    // A folder is refused here with the open code 0x0900, while the key reader opens it and fails
    // with 0x0A00 on reading.
    EXPECT_EQ(VLIBCFileReplaceSubStr(dir.path().c_str(), "a", "b"), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0900);
    ExpectOnlyFile(dir, "conf");
}

} // namespace
