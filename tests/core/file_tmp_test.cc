// Fixed names in shared directories: whatever a user plants at the name is
// never followed, never blocks and never keeps its owner; and the settings
// rewrite takes nothing from a name that holds no regular file.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "support/files.h"
#include "support/host_needs.h"

using namespace vemotest;

namespace {

// A numeric id is enough for chown, so no such account has to exist.
const uid_t kOtherUser = 1234;

// The name is also a key: other tests pick rows by comparing this text, and a text that matches no
// row plants nothing. Change both places together.
struct Plant {
    const char *name;
    // Plants something at `path`; `victim` is a root file outside, `outside`
    // a folder outside holding that file.
    std::function<void(const std::string &path, const std::string &victim,
                       const std::string &outside)>
        make;
};

// Mode is set by chmod after the file exists, so the umask can't alter it. A failed ASSERT here
// ends only this helper, not the test that called it.
void MakeFileOf(const std::string &path, uid_t uid, mode_t mode, const char *text)
{
    ASSERT_TRUE(WriteFile(path, text));
    ASSERT_EQ(chown(path.c_str(), uid, uid), 0);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

const Plant kPlants[] = {
    {"link to a file of root",
     [](const std::string &p, const std::string &v, const std::string &) {
         ASSERT_EQ(symlink(v.c_str(), p.c_str()), 0);
     }},
    {"dangling link",
     [](const std::string &p, const std::string &, const std::string &o) {
         // Opening through this link with O_CREAT would create the file "new" outside, which
         // ExpectOutsideUntouched looks for.
         ASSERT_EQ(symlink((o + "/new").c_str(), p.c_str()), 0);
     }},
    {"hard link to a file of root",
     [](const std::string &p, const std::string &v, const std::string &) {
         // The result is a regular file of root with a closed mode; only its link count of 2 gives
         // it away.
         ASSERT_EQ(link(v.c_str(), p.c_str()), 0);
     }},
    {"FIFO", [](const std::string &p, const std::string &,
                const std::string &) { ASSERT_EQ(mkfifo(p.c_str(), 0666), 0); }},
    {"device",
     [](const std::string &p, const std::string &, const std::string &) {
         ASSERT_EQ(mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 8)), 0); // urandom
     }},
    {"folder holding a link outside",
     [](const std::string &p, const std::string &, const std::string &o) {
         // The folder is not empty, so removing it takes a walk through it, and that walk must
         // delete the link "out" itself without going into the folder it points to.
         ASSERT_EQ(mkdir(p.c_str(), 0777), 0);
         ASSERT_EQ(mkdir((p + "/sub").c_str(), 0777), 0);
         ASSERT_EQ(symlink(o.c_str(), (p + "/sub/out").c_str()), 0);
         MakeFileOf(p + "/sub/f", kOtherUser, 0644, "hers");
     }},
    {"file of another user", [](const std::string &p, const std::string &,
                                const std::string &) { MakeFileOf(p, kOtherUser, 0644, "hers"); }},
    {"file of root writable by others",
     [](const std::string &p, const std::string &, const std::string &) {
         // Root owns it, but with mode 0666 anybody may have written the text, so the owner alone
         // is not enough to go by.
         MakeFileOf(p, 0, 0666, "anyone's");
     }},
};

class FileTmpTest : public TempDirTest {
  protected:
    // Files of root and of another user are planted.
    void SetUp() override
    {
        VEMOTEST_SKIP_IF_MISSING(MissingRoot());
        // The folder has to come first, because victim lies inside it.
        ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
        MakeFileOf(victim, 0, 0600, "secret");
    }
    // Looks for the three marks a followed link could leave: changed text, changed mode, or a new
    // file where the dangling link points.
    void ExpectOutsideUntouched(const char *plant)
    {
        EXPECT_EQ(ReadFile(victim), "secret") << plant;
        struct stat st;
        ASSERT_EQ(stat(victim.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << plant;
        EXPECT_FALSE(PathExists(outside + "/new")) << plant;
    }
    // The name now holds a fresh file of root with the mode asked for.
    void ExpectFreshFile(const std::string &path, mode_t mode, const char *plant)
    {
        struct stat st;
        // lstat looks at the name itself; stat would follow a link that was left in place and
        // report its target.
        ASSERT_EQ(lstat(path.c_str(), &st), 0) << plant;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << plant;
        EXPECT_EQ(st.st_uid, 0u) << plant;
        EXPECT_EQ(st.st_nlink, 1u) << plant;
        EXPECT_EQ(st.st_mode & 07777, mode) << plant;
    }

    // These are only path strings built from the base fixture's folder. The name to plant at and
    // the outside folder sit side by side there.
    std::string outside = Path("outside");
    std::string victim = Path("outside/victim");
    std::string name = Path("update.progress");
};

TEST_F(FileTmpTest, OpenReplacesEveryPlantWithAFreshFile)
{
    for (const Plant &plant : kPlants) {
        SCOPED_TRACE(plant.name);
        // The name must be free at this point, since symlink, link, mkfifo, mknod and mkdir all
        // fail if something already stands there. The removal at the end of the loop sees to that.
        plant.make(name, victim, outside);
        // The flags carry no O_CREAT although a new file results: creation is the function's own
        // business, and callers who pass the flag are refused.
        int fd = VLIBCFileTmpOpen(name.c_str(), O_RDWR, 0644);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(write(fd, "P:10:", 5), 5);
        close(fd);
        ExpectOutsideUntouched(plant.name);
        ExpectFreshFile(name, 0644, plant.name);
        EXPECT_EQ(ReadFile(name), "P:10:");
        ASSERT_EQ(VLIBCFileRemoveTree(name.c_str()), 0);
        EXPECT_FALSE(PathExists(name));
    }
}

TEST_F(FileTmpTest, FifoKeptFullByItsPlanterNeverBlocks)
{
    ASSERT_EQ(mkfifo(name.c_str(), 0666), 0);
    // On Linux a FIFO opened for both reading and writing needs no partner. Holding it open also
    // gives later writers a reader, so they would get past the open and then stall in the write.
    int writer = open(name.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    char junk[4096] = {};
    // Stops when the pipe is full: with O_NONBLOCK the write then fails instead of waiting.
    while (write(writer, junk, sizeof junk) > 0) {
    }
    int fd = VLIBCFileTmpOpen(name.c_str(), O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "x", 1), 1);
    close(fd);
    close(writer);
    ExpectFreshFile(name, 0600, "full FIFO");
}

TEST_F(FileTmpTest, TrustedFileIsKeptAndTruncatedOnlyWhenAsked)
{
    MakeFileOf(name, 0, 0644, "C:0:        ");
    struct stat before;
    ASSERT_EQ(stat(name.c_str(), &before), 0);
    int fd = VLIBCFileTmpOpen(name.c_str(), O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    // Four of the twelve bytes are overwritten and the eight blanks after them stay, because the
    // flags don't ask for truncation.
    EXPECT_EQ(write(fd, "R:0:", 4), 4);
    close(fd);
    struct stat after;
    ASSERT_EQ(stat(name.c_str(), &after), 0);
    // The same inode means that the file was opened and not replaced. For that reason the 0600
    // passed in has no effect either, and the mode stays 0644.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0644u);
    EXPECT_EQ(ReadFile(name), "R:0:        ");

    fd = VLIBCFileTmpOpen(name.c_str(), O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(ReadFile(name), "");
}

TEST_F(FileTmpTest, ReadIsBoundedAndTrustsOnlyAFileOfRoot)
{
    MakeFileOf(name, 0, 0644, "abcdef");
    char buf[4];
    // At most three bytes are read, leaving room for the terminator, and the result is the number
    // of bytes stored.
    EXPECT_EQ(VLIBCFileTmpRead(name.c_str(), buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "abc");

    for (const Plant &plant : kPlants) {
        SCOPED_TRACE(plant.name);
        // Clears what the previous round left, starting with the file made above. The last plant
        // is still there after the loop and is removed separately.
        ASSERT_EQ(VLIBCFileRemoveTree(name.c_str()), 0);
        plant.make(name, victim, outside);
        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCFileTmpRead(name.c_str(), buf, sizeof buf), -1);
        EXPECT_EQ(VLIBCErrGet(), 0x0900);
        EXPECT_TRUE(PathExists(name)); // a reader removes nothing
        ExpectOutsideUntouched(plant.name);
    }
    // With the name gone the reader fails as well, so a missing file and an untrusted one both
    // return -1.
    ASSERT_EQ(VLIBCFileRemoveTree(name.c_str()), 0);
    EXPECT_EQ(VLIBCFileTmpRead(name.c_str(), buf, sizeof buf), -1);
}

TEST_F(FileTmpTest, TrustedAtCountsOnlyAFileOfRootInAFolderThatKeepsIt)
{
    EXPECT_EQ(VLIBCFileTmpTrustedAt(name.c_str()), 0); // nothing there
    // An empty file passes: the judgement is about owner, mode and place, not about content.
    MakeFileOf(name, 0, 0644, "");
    EXPECT_EQ(VLIBCFileTmpTrustedAt(name.c_str()), 1);
    for (const Plant &plant : kPlants) {
        SCOPED_TRACE(plant.name);
        ASSERT_EQ(VLIBCFileRemoveTree(name.c_str()), 0);
        plant.make(name, victim, outside);
        EXPECT_EQ(VLIBCFileTmpTrustedAt(name.c_str()), 0);
        ExpectOutsideUntouched(plant.name);
    }
    // Root's file in a folder where others could replace it.
    const struct {
        const char *what;
        uid_t owner;
        mode_t mode;
        int expected;
    } kFolders[] = {
        {"sticky and open to all, as /tmp", 0, 01777, 1},
        {"sticky, another user's", kOtherUser, 01777, 0},
        {"root's, others may write", 0, 0777, 0},
        {"root's, the group may write", 0, 0775, 0},
        {"another user's", kOtherUser, 0755, 0},
        {"root's, closed", 0, 0755, 1},
    };
    const std::string folder = Path("ha");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    // The file stays the same through all rows, so a changed answer can only come from the folder.
    MakeFileOf(folder + "/ha_node_status", 0, 0644, "");
    for (const auto &f : kFolders) {
        SCOPED_TRACE(f.what);
        ASSERT_EQ(chown(folder.c_str(), f.owner, f.owner), 0);
        ASSERT_EQ(chmod(folder.c_str(), f.mode), 0);
        EXPECT_EQ(VLIBCFileTmpTrustedAt((folder + "/ha_node_status").c_str()), f.expected);
    }
    EXPECT_EQ(VLIBCFileTmpTrustedAt(nullptr), 0);
}

// The one trusted read of a fixed name: what may stand at the name and the
// folder it stands in. A descriptor only for a regular file of root with
// one link that nobody else may write, in a folder of root that keeps
// others from replacing it; nothing at the name is removed.
TEST_F(FileTmpTest, TrustedOpenTakesOnlyRootsFileInRootsKeepingFolder)
{
    // The errno values fall into three groups: ELOOP for a link at the name, EINVAL for something
    // that is not a regular file, and EPERM for a regular file whose owner, mode, link count or
    // folder is not acceptable.
    const struct {
        const char *what;
        uid_t folderOwner;
        mode_t folderMode;
        const char *plant; // a row of kPlants; nullptr: root's file "mine", 0644
        int err;           // 0: a descriptor
    } kCases[] = {
        {"root's file in /tmp-like folder", 0, 01777, nullptr, 0},
        {"root's file in root's closed folder", 0, 0755, nullptr, 0},
        {"root's file, sticky folder of another user", kOtherUser, 01777, nullptr, EPERM},
        {"root's file, folder of another user", kOtherUser, 0755, nullptr, EPERM},
        {"root's file, folder others may write", 0, 0777, nullptr, EPERM},
        {"root's file, folder the group may write", 0, 0775, nullptr, EPERM},
        {"link to a file of root", 0, 01777, "link to a file of root", ELOOP},
        {"dangling link", 0, 01777, "dangling link", ELOOP},
        {"hard link to a file of root", 0, 01777, "hard link to a file of root", EPERM},
        {"FIFO", 0, 01777, "FIFO", EINVAL},
        {"device", 0, 01777, "device", EINVAL},
        {"folder", 0, 01777, "folder holding a link outside", EINVAL},
        {"file of another user", 0, 01777, "file of another user", EPERM},
        {"file of root writable by others", 0, 01777, "file of root writable by others", EPERM},
    };
    const std::string folder = Path("ha");
    const std::string file = folder + "/info_hd.remote";
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        // In the first round there is no folder yet, so this also relies on removing a missing
        // path being a success.
        ASSERT_EQ(VLIBCFileRemoveTree(folder.c_str()), 0);
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        if (c.plant == nullptr) {
            MakeFileOf(file, 0, 0644, "mine");
        }
        // Finds the row by its text. With a null plant nothing matches and the file made above
        // stands alone.
        for (const Plant &plant : kPlants) {
            if (c.plant != nullptr && std::string(plant.name) == c.plant) {
                plant.make(file, victim, outside);
            }
        }
        // Owner and mode of the folder are set last, so each plant is made under the same
        // conditions. chmod also sets the sticky bit and is not subject to the umask.
        ASSERT_EQ(chown(folder.c_str(), c.folderOwner, c.folderOwner), 0);
        ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
        VLIBCErrSet(0, nullptr, 0);
        // Cleared so that a value left by an earlier call can't be taken for this one's.
        errno = 0;
        int fd = VLIBCFileTmpTrustedOpen(file.c_str());
        if (c.err == 0) {
            ASSERT_GE(fd, 0);
            // The buffer is zeroed and one byte is held back, so the text is terminated whatever
            // the read returns.
            char buf[8] = {};
            EXPECT_EQ(read(fd, buf, sizeof buf - 1), 4);
            EXPECT_STREQ(buf, "mine");
            // The descriptor comes back read-only and in blocking mode, so callers can read from
            // it as from any file.
            EXPECT_EQ(fcntl(fd, F_GETFL) & (O_ACCMODE | O_NONBLOCK), O_RDONLY);
            EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
            close(fd);
        } else {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, c.err);
            EXPECT_EQ(VLIBCErrGet(), 0x0900);
        }
        // The yes-or-no check and the open have to agree in every row; a caller may use either.
        EXPECT_EQ(VLIBCFileTmpTrustedAt(file.c_str()), c.err == 0 ? 1 : 0);
        EXPECT_TRUE(PathExists(file)); // nothing removed
        ExpectOutsideUntouched(c.what);
    }
    // The folder itself a link to root's closed folder, and nothing there.
    ASSERT_EQ(VLIBCFileRemoveTree(folder.c_str()), 0);
    // The target folder and the file in it would both be accepted if named directly, so the
    // refusal below comes from the link standing in the folder's place.
    ASSERT_EQ(chmod(outside.c_str(), 0755), 0);
    MakeFileOf(outside + "/info_hd.remote", 0, 0644, "root's");
    ASSERT_EQ(symlink(outside.c_str(), folder.c_str()), 0);
    EXPECT_EQ(VLIBCFileTmpTrustedOpen(file.c_str()), -1);
    // unlink takes away the link and leaves its target alone, which lets a real, empty folder
    // follow for the missing-file case.
    ASSERT_EQ(unlink(folder.c_str()), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    errno = 0;
    EXPECT_EQ(VLIBCFileTmpTrustedOpen(file.c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(VLIBCFileTmpTrustedOpen(nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
}

// Files the program reads but did not write: a regular file opens whoever
// owns it; a link is not followed and a FIFO or device never blocks.
TEST_F(FileTmpTest, RegularOpenTakesOnlyARegularFile)
{
    // The owner plays no part here, unlike in VLIBCFileTmpTrustedOpen, where a file of this user
    // gives EPERM.
    MakeFileOf(name, kOtherUser, 0644, "abc");
    int fd = VLIBCFileRegularOpen(name.c_str());
    ASSERT_GE(fd, 0);
    char buf[8] = {};
    EXPECT_EQ(read(fd, buf, sizeof buf - 1), 3); // blocking again, reads as usual
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    close(fd);

    // The three rows of kPlants not listed here are regular files: the hard link, the other user's
    // file and the one writable by all. This open does not judge owner, mode or link count.
    const struct {
        const char *plant;
        int err;
    } kRefused[] = {
        {"link to a file of root", ELOOP},
        {"dangling link", ELOOP},
        {"FIFO", EINVAL},
        {"device", EINVAL},
        {"folder holding a link outside", EINVAL},
    };
    for (const auto &r : kRefused) {
        SCOPED_TRACE(r.plant);
        ASSERT_EQ(VLIBCFileRemoveTree(name.c_str()), 0);
        for (const Plant &plant : kPlants) {
            if (std::string(plant.name) == r.plant) {
                plant.make(name, victim, outside);
            }
        }
        VLIBCErrSet(0, nullptr, 0);
        // Both error channels are reset before the call, since errno and the library's code are
        // checked separately.
        errno = 0;
        EXPECT_EQ(VLIBCFileRegularOpen(name.c_str()), -1);
        EXPECT_EQ(errno, r.err);
        EXPECT_EQ(VLIBCErrGet(), 0x0900);
        ExpectOutsideUntouched(r.plant);
    }
    ASSERT_EQ(VLIBCFileRemoveTree(name.c_str()), 0);
    errno = 0;
    EXPECT_EQ(VLIBCFileRegularOpen(name.c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(VLIBCFileRegularOpen(nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
}

TEST_F(FileTmpTest, BadArguments)
{
    char buf[4];
    // Every call here is refused for its arguments: null paths, a buffer size of 0 that leaves no
    // room for a terminator, and O_CREAT among the flags.
    for (int ret : {VLIBCFileTmpOpen(nullptr, O_RDWR, 0644),
                    VLIBCFileTmpOpen(name.c_str(), O_RDWR | O_CREAT, 0644),
                    VLIBCFileTmpRead(nullptr, buf, sizeof buf),
                    VLIBCFileTmpRead(name.c_str(), buf, 0), VLIBCFileRemoveTree(nullptr)}) {
        EXPECT_EQ(ret, -1);
        EXPECT_EQ(VLIBCErrGet(), 0x0D00);
    }
    // The open with O_CREAT was turned down before it could create anything.
    EXPECT_FALSE(PathExists(name));
}

// The settings rewrite neither follows nor blocks on nor copies the owner of
// what stands at the name; it puts a fresh file of its own there.
TEST_F(FileTmpTest, SetKeyValueTakesNothingFromANameWithoutARegularFile)
{
    // Only plants that are neither regular files nor folders are picked, and a single unlink is
    // enough to clear each of them.
    const char *kinds[] = {"link to a file of root", "dangling link", "FIFO", "device"};
    for (const Plant &plant : kPlants) {
        // The names are compared as std::string, because == on two const char pointers would
        // compare addresses.
        if (std::find_if(std::begin(kinds), std::end(kinds), [&](const char *k) {
                return std::string(k) == plant.name;
            }) == std::end(kinds)) {
            continue;
        }
        SCOPED_TRACE(plant.name);
        plant.make(name, victim, outside);
        EXPECT_EQ(VLIBCFileSetKeyValue(name.c_str(), "extramsg", "Refused", "%s=\"%s\"\n"), 1);
        // The new pair is the whole content: had the link been followed for reading, the victim's
        // "secret" would have been carried over as a line.
        EXPECT_EQ(ReadFile(name), "extramsg=\"Refused\"\n");
        ExpectOutsideUntouched(plant.name);
        ExpectFreshFile(name, 0644, plant.name);
        ASSERT_EQ(unlink(name.c_str()), 0);

        // The rewrite put a regular file in place of the plant, so the same thing is planted again
        // for the second function.
        plant.make(name, victim, outside);
        // The text searched for is exactly what victim holds, so following the link would find a
        // match and change it. Unlike the rewrite, this function has nothing to work on without a
        // regular file and fails.
        EXPECT_EQ(VLIBCFileReplaceSubStr(name.c_str(), "secret", "x"), -1);
        EXPECT_EQ(VLIBCErrGet(), 0x0900);
        ExpectOutsideUntouched(plant.name);
        // Succeeds only if something still stands at the name, so it also shows that the failed
        // replacement removed nothing.
        ASSERT_EQ(unlink(name.c_str()), 0);
    }
}

} // namespace
