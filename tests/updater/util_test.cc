/*
 * Checks the updater's helpers for locked writes, progress and log files, command building and
 * execution, paths, unmounting and free space by their results on real files, child processes and
 * mounts. A flock defined here counts lock attempts, while LockHolder keeps a competing lock in a
 * child process so the retry count can be measured. Tests that need fixed paths or mounts of their
 * own run in CheckIsolated, where the lambda returns an empty string for success or a text
 * describing the failure. Library error codes are read with VLIBCErrGet straight after the call
 * that failed.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <regex>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "core/vlibc_err.h"
#include "log_capture.h"
#include "tests/support/files.h"
#include "tests/support/host_needs.h"
#include "tests/support/isolation.h"
#include "updater/updater_settings.h"
#include "updater/updater_util.h"

// Counts the lock attempts of the code under test; the lock itself is the
// kernel's.
static std::atomic<int> g_flockCalls{0};
// With C linkage and the libc signature, this definition takes the place of libc's flock for code
// linked into the test program. It enters the kernel through syscall, since calling flock by name
// here would recurse without end.
extern "C" int flock(int fd, int operation) noexcept
{
    g_flockCalls++;
    return static_cast<int>(syscall(SYS_flock, fd, operation));
}

namespace {

using namespace vemotest;

using FileWriteLocked = TempDirTest;

TEST_F(FileWriteLocked, WritesAtTheStartWithoutTruncating)
{
    std::string path = Path("progress");
    EXPECT_EQ(UPDTFileWriteLocked(path.c_str(), "P:100:      ", 1), 0);
    EXPECT_EQ(ReadFile(path), "P:100:      ");
    // The first record is 12 bytes and this one 10, so the last two spaces of the old record
    // remain: "C:0:" is followed by eight spaces instead of six, and the size stays 12.
    EXPECT_EQ(UPDTFileWriteLocked(path.c_str(), "C:0:      ", 1), 0);
    EXPECT_EQ(ReadFile(path), "C:0:        ");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 12);
}

// Two links are planted, one to an existing file and one to a name that does not exist. Following
// the first would overwrite "precious"; following the second would create a file elsewhere. The
// content read back through both names must be new while the target stays as it was and the
// missing name stays missing.
TEST_F(FileWriteLocked, PlantsAreNeverFollowedAndFailuresReported)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    std::string target = Path("target");
    ASSERT_TRUE(WriteFile(target, "precious"));
    std::string link = Path("link");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    std::string dangling = Path("dangling");
    ASSERT_EQ(symlink(Path("created-by-root").c_str(), dangling.c_str()), 0);

    // A planted link is replaced by a file of our own, never followed.
    for (const std::string &path : {link, dangling}) {
        EXPECT_EQ(UPDTFileWriteLocked(path.c_str(), "A:-21:      ", 1), 0) << path;
        EXPECT_EQ(ReadFile(path), "A:-21:      ");
    }
    EXPECT_EQ(ReadFile(target), "precious");
    EXPECT_NE(access(Path("created-by-root").c_str(), F_OK), 0);
    EXPECT_EQ(UPDTFileWriteLocked(Path("no-dir/file").c_str(), "x", 1), -1);
    EXPECT_EQ(UPDTFileWriteLocked(nullptr, "x", 1), -1);

    // The write itself fails on a full file system.
    std::string failure = CheckIsolated({.tmpfs = {{"/tmp", "size=4k"}}}, [] {
        // Whole 4096-byte blocks are written until the kernel refuses one, which uses up the 4 KiB
        // file system. The progress file can still be created but has no room for data, giving -3,
        // apart from -1 for a file that cannot be opened and -2 for a lock not obtained.
        int fd = open("/tmp/fill", O_WRONLY | O_CREAT, 0600);
        char block[4096] = {};
        while (fd >= 0 && write(fd, block, sizeof block) > 0) {
        }
        close(fd);
        int ret = UPDTFileWriteLocked("/tmp/update.progress", "A:-21:      ", 1);
        return ret == -3 ? std::string() : "result " + std::to_string(ret);
    });
    EXPECT_EQ(failure, "");
}

// A child process that holds an exclusive lock on the file until told to go.
class LockHolder {
  public:
    // Returns only after the child has reported through the ready pipe, so the lock is already
    // taken when Held() gives true. If a pipe cannot be made, pid_ stays -1 and held_ stays false;
    // a failed open or lock in the child arrives as '0'.
    explicit LockHolder(const std::string &path)
    {
        int ready[2];
        if (pipe(ready) != 0 || pipe(release_) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            // The child has to drop its own copy of the write end; otherwise its read below would
            // never see end of file and the child would never leave.
            close(release_[1]);
            int fd = open(path.c_str(), O_RDWR);
            // The raw system call keeps this lock out of the counting flock above. The child opens
            // the file itself, so its lock belongs to a separate open file description and
            // conflicts with the one the tested code asks for.
            char ok = (fd >= 0 && syscall(SYS_flock, fd, LOCK_EX) == 0) ? '1' : '0';
            ssize_t ignored = write(ready[1], &ok, 1);
            char c;
            // Blocks until the parent closes the write end. No byte is sent; end of file is the
            // signal to go.
            ignored = read(release_[0], &c, 1);
            (void)ignored;
            // Leaves without running the test program's exit handlers or flushing its copied
            // output buffers; the kernel drops the lock with the process.
            _exit(0);
        }
        // With the parent's write end closed, a child that dies before reporting makes the read
        // below return 0 instead of hanging.
        close(ready[1]);
        close(release_[0]);
        char ok = '0';
        held_ = read(ready[0], &ok, 1) == 1 && ok == '1';
        close(ready[0]);
    }
    ~LockHolder()
    {
        // The close must come before waitpid, because it is what ends the child; in the other
        // order both processes would wait for each other.
        close(release_[1]);
        if (pid_ > 0) {
            waitpid(pid_, nullptr, 0);
        }
    }
    bool Held() const { return held_; }

  private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
    bool held_ = false;
};

// With 1 as the last argument the write tries the lock 21 times before returning -2; with 0 it
// tries once. The counter is reset before both calls, as it runs on across tests. The old record
// must be intact afterwards, so nothing may be written before the lock is held.
TEST_F(FileWriteLocked, HeldLockGivesUpAfterTwentyOneTries)
{
    std::string path = Path("progress");
    ASSERT_TRUE(WriteFile(path, "P:60:      "));
    LockHolder holder(path);
    ASSERT_TRUE(holder.Held());

    g_flockCalls = 0;
    EXPECT_EQ(UPDTFileWriteLocked(path.c_str(), "A:-21:      ", 1), -2);
    EXPECT_EQ(g_flockCalls.load(), 21);

    g_flockCalls = 0;
    EXPECT_EQ(UPDTFileWriteLocked(path.c_str(), "A:-21:      ", 0), -2);
    EXPECT_EQ(g_flockCalls.load(), 1);
    EXPECT_EQ(ReadFile(path), "P:60:      ");
}

TEST(ProgressFiles, RecordsMessageAndUpdateLogAtTheirFixedPaths)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    std::string failure = CheckIsolated({.tmpfs = {{"/tmp"}, {"/var/log"}}}, [] {
        // The rows depend on their order, since they share one file and a write does not truncate.
        // 250 is capped to 100, and the 10-byte record for 0 then leaves two spaces of the 12-byte
        // one before it. Negative values are not capped: -1234 is written as it is.
        struct {
            char stage;
            int value;
            const char *file;
        } records[] = {
            {'P', 250, "P:100:      "},
            {'C', 0, "C:0:        "}, // the longer record's tail stays behind
            {'A', -21, "A:-21:      "},
            {'R', -1234, "R:-1234:      "},
        };
        for (const auto &r : records) {
            if (UPDTProgressSet(r.stage, r.value) != 0) {
                return std::string("UPDTProgressSet failed");
            }
            std::string got = ReadFile(UPDT_PROGRESS_FILE);
            if (got != r.file) {
                return "progress file reads [" + got + "], expected [" + r.file + "]";
            }
        }
        if (UPDTMessageSet("extramsg", "Refused") != 0 ||
            ReadFile(UPDT_MESSAGE_FILE) != "extramsg=\"Refused\"") {
            return "message file reads [" + ReadFile(UPDT_MESSAGE_FILE) + "]";
        }
        // This check has to precede the first real append, because it relies on the log file not
        // existing yet.
        UPDTLogAppend(nullptr);
        if (access(UPDT_UPDATE_LOG, F_OK) == 0) {
            return std::string("a NULL text wrote the update log");
        }
        UPDTLogAppend("Start of the update...");
        UPDTLogAppend("second");
        std::string log = ReadFile(UPDT_UPDATE_LOG);
        std::regex line(
            "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\tStart of the update\\.\\.\\.\n"
            "[0-9/]{10} [0-9:]{8}\tsecond\n");
        // regex_match must cover the whole log, so an additional line, a missing newline or the
        // two texts in the wrong order fails here.
        if (!std::regex_match(log, line)) {
            return "update log reads [" + log + "]";
        }
        return std::string();
    });
    EXPECT_EQ(failure, "");
}

TEST(Execute, ExitStatusAndSignalsDecide)
{
    // The return value only tells success from failure, so status 3 and a fatal signal both give
    // -1; the log line carries the detail, with a signal shown as 128 plus its number, such as 128
    // + 9 = 137.
    struct {
        const char *cmd;
        int expected;
        const char *logSuffix; // nullptr: nothing logged
    } cases[] = {
        {"exit 0", 0, nullptr},
        {"exit 3", -1, "failed to execute cmd=[exit 3], ret = 3"},
        {"kill -9 $$", -1, "failed to execute cmd=[kill -9 $$], ret = 137"},
        {"kill -TERM $$", -1, "failed to execute cmd=[kill -TERM $$], ret = 143"},
    };
    for (const auto &c : cases) {
        LogCaptureClear();
        EXPECT_EQ(UPDTExecute(c.cmd), c.expected) << c.cmd;
        auto lines = LogCaptureLines();
        if (c.logSuffix == nullptr) {
            EXPECT_TRUE(lines.empty()) << c.cmd;
            continue;
        }
        // The fatal form of the check stops the test before lines[0] is read from an empty list.
        ASSERT_EQ(lines.size(), 1u) << c.cmd;
        EXPECT_EQ(lines[0].priority, LOG_ERR);
        EXPECT_TRUE(std::regex_match(
            lines[0].text, std::regex("updater_util_cmd\\.cc:[0-9]+ UPDTExecute\\([0-9]+\\): .*")))
            << lines[0].text;
        EXPECT_TRUE(LogCaptureHasSuffix(c.logSuffix)) << lines[0].text;
    }
    EXPECT_EQ(UPDTExecute(nullptr), -1);
    // Unlike UPDTExecute, this passes the status itself back: 7 stays 7, and signal 9 becomes 137.
    EXPECT_EQ(UPDTShellStatus("exit 7"), 7);
    EXPECT_EQ(UPDTShellStatus("kill -9 $$"), 137);
}

// Real wait statuses of children: an exit code as it is, a signal as 128
// plus its number, and -1 as the caller's own value for "not started".
TEST(WaitResult, ChildStatusesAndTheCallersNotStartedValue)
{
    // The function passed in must end the process itself; if it returned, the child would carry on
    // as a second copy of the test. The raw status from waitpid is handed back undecoded.
    auto statusOf = [](void (*child)()) {
        pid_t pid = fork();
        if (pid == 0) {
            child();
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    };
    int exited = statusOf([] { _exit(3); });
    int killed = statusOf([] {
        raise(SIGTERM);
        _exit(0);
    });
    EXPECT_EQ(UPDTWaitResult(statusOf([] { _exit(0); }), -1), 0);
    EXPECT_EQ(UPDTWaitResult(exited, -1), 3);
    // The second argument matters only when the status is -1, so 255 is ignored here and the
    // result is 143.
    EXPECT_EQ(UPDTWaitResult(killed, 255), 128 + SIGTERM);
    EXPECT_EQ(UPDTWaitResult(-1, -1), -1);
    EXPECT_EQ(UPDTWaitResult(-1, 255), 255);
}

TEST(PathJoin, ReportsAPathThatDoesNotFit)
{
    struct {
        size_t cbOut;
        bool fits;
    } cases[] = {{9, true}, {8, false}, {1, false}}; // "/upd/bin" is 8 bytes and its NUL
    for (const auto &c : cases) {
        char szOut[16];
        EXPECT_EQ(UPDTPathJoin(szOut, c.cbOut, "/upd", "bin"), c.fits) << c.cbOut;
        if (c.fits) {
            EXPECT_STREQ(szOut, "/upd/bin");
        }
    }
}

// The run and the pre-check cut the program's folder the same way.
TEST(ProgramDirCut, FolderBeforeTheLastSlash)
{
    // The result is 1 when a folder was cut off, 0 when the path has no slash and -1 when the
    // folder does not fit; in the last two cases szDir keeps its old content. A program directly
    // under the root gives an empty folder, not "/".
    const struct {
        const char *path;
        size_t cbDir;
        int result;
        const char *dir; // what szDir holds afterwards
    } cases[] = {
        {"/volume1/upd@te/updater", 16, 1, "/volume1/upd@te"},
        {"./updater", 16, 1, "."},
        {"/updater", 16, 1, ""},
        {"updater", 16, 0, "untouched"},
        {"/volume1/upd@te/updater", 15, -1, "untouched"}, // 15 bytes and its NUL
    };
    for (const auto &c : cases) {
        char szDir[32] = "untouched";
        EXPECT_EQ(UPDTProgramDirCut(c.path, szDir, c.cbDir), c.result) << c.path << " " << c.cbDir;
        EXPECT_STREQ(szDir, c.dir) << c.path << " " << c.cbDir;
    }
}

using Exists = TempDirTest;

// The link itself is what counts, not what it points to, and a directory counts as existing too.
TEST_F(Exists, ADanglingLinkCountsAMissingFileDoesNot)
{
    ASSERT_EQ(symlink(Path("gone").c_str(), Path("link").c_str()), 0);
    EXPECT_TRUE(UPDTExists(Path("link").c_str()));
    EXPECT_TRUE(UPDTExists(dir.c_str()));
    EXPECT_FALSE(UPDTExists(Path("gone").c_str()));
}

using ShellQuote = TempDirTest;

TEST_F(ShellQuote, OutsideWordsReachTheProgramUnchanged)
{
    const char *words[] = {
        "plain",
        "a b",
        "it's",
        "$(touch INJECTED)",
        "`touch INJECTED`",
        ";touch INJECTED",
        "\"",
        "\\",
        "",
        "-n",
        "a\nb",
        "''",
    };
    // The injected commands name a relative file, so the working directory must be the temporary
    // one for the check on INJECTED below to find it.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    std::string out = Path("out");
    for (const char *word : words) {
        char cmd[512];
        // The doubled percent leaves a plain %s for the shell's printf, while the two others
        // become the quoted word and output path. This printf adds no newline, so the file must
        // equal the word exactly.
        ASSERT_GT(UPDTCmdFormat(cmd, sizeof cmd, "printf %%s %s > %s", word, out.c_str()), 0)
            << word;
        EXPECT_EQ(UPDTExecute(cmd), 0) << cmd;
        EXPECT_EQ(ReadFile(out), word) << cmd;
    }
    EXPECT_NE(access(Path("INJECTED").c_str(), F_OK), 0);
    ASSERT_EQ(chdir("/"), 0);

    char quoted[16];
    // The inner quote closes the string, adds an escaped quote and opens it again: four characters
    // for one, plus the other three and the outer pair make 9. The NUL needs a tenth byte, so a
    // buffer of 9 is refused and left as an empty string.
    EXPECT_EQ(UPDTShellQuote("it's", quoted, sizeof quoted), 9);
    EXPECT_STREQ(quoted, "'it'\\''s'");
    EXPECT_EQ(UPDTShellQuote("it's", quoted, 9), -1); // no room for the NUL
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BUFFER);
    EXPECT_STREQ(quoted, "");
}

TEST(CmdFormat, NumbersPercentAndRefusals)
{
    char cmd[32];
    // The result is the length without the NUL: "x -5% 'v'" has 9 characters, which is why the
    // same call with a buffer of 9 fails. Numbers go in bare, words in quotes.
    EXPECT_EQ(UPDTCmdFormat(cmd, sizeof cmd, "x %d%% %s", -5, "v"), 9);
    EXPECT_STREQ(cmd, "x -5% 'v'");
    EXPECT_EQ(UPDTCmdFormat(cmd, 9, "x %d%% %s", -5, "v"), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BUFFER);
    const char *volatile noWord = nullptr; // hidden from the format check
    const char *fmtWord = "%s";
    EXPECT_EQ(UPDTCmdFormat(cmd, sizeof cmd, fmtWord, noWord), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PARAM);
    // A conversion the builder does not know is refused, not guessed at.
    const char *fmt = "%x";
    EXPECT_EQ(UPDTCmdFormat(cmd, sizeof cmd, fmt, 1), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PARAM);
}

TEST(Umount, RecursiveInstalledForcedInInstallerWithAQuotedPath)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    std::string failure = CheckIsolated({.tmpfs = {{"/tmp"}}}, [] {
        const char *dir = "/tmp/mnt it's";
        if (mkdir(dir, 0755) != 0) {
            return std::string("mkdir failed");
        }
        std::string inner = std::string(dir) + "/inner";
        for (int installer = 0; installer <= 1; installer++) {
            isInstallerMode = installer;
            if (mount("tmpfs", dir, "tmpfs", 0, "size=1m") != 0 ||
                mkdir(inner.c_str(), 0755) != 0) {
                return std::string("cannot mount");
            }
            // Only the first round has a mount inside the mount, so there the call succeeds only
            // if the inner one goes as well.
            if (installer == 0 && mount("tmpfs", inner.c_str(), "tmpfs", 0, "size=1m") != 0) {
                return std::string("cannot mount inner");
            }
            int ret = UPDTUmount(dir);
            if (ret != 0) {
                return "UPDTUmount returned " + std::to_string(ret);
            }
            // The mount table writes a space as \040, so the search stops before the space in the
            // folder's name.
            if (ReadFile("/proc/self/mounts").find("/tmp/mnt") != std::string::npos) {
                return std::string("still mounted");
            }
        }
        isInstallerMode = 0;
        if (UPDTUmount(dir) == 0) {
            return std::string("umount of a folder that is no mount point succeeded");
        }
        return std::string();
    });
    EXPECT_EQ(failure, "");
}

// The room of a 1 MiB file system (256 blocks of 4 KiB) half taken by a
// file: a new file fits in the free half, or in the whole once the file
// that goes is counted, but not when that file keeps a second name.
TEST(DurableFits, FreeBlocksAndThoseOfTheFileThatGoes)
{
    // The old file takes 512 of 1024 KiB. 400 KiB fits beside it; 600 KiB fits only if the old
    // file's blocks are counted as free. A hard link keeps those blocks in use after one name is
    // removed, so the same 600 KiB is refused then. The last row asks for the full 1024 KiB and is
    // refused too.
    struct {
        const char *name;
        off_t cb;
        bool freed;
        bool secondName;
        int fits;
    } rows[] = {
        {"in the free half", 400 << 10, false, false, 1},
        {"more than the free half", 600 << 10, false, false, 0},
        {"in the file's place too", 600 << 10, true, false, 1},
        {"the file keeps a second name", 600 << 10, true, true, 0},
        {"more than the whole", 1 << 20, true, false, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        std::string failure = CheckIsolated({.tmpfs = {{"/tmp", "size=1m"}}}, [&] {
            if (!WriteFile("/tmp/old", std::string(512 << 10, 'x')) ||
                (row.secondName && link("/tmp/old", "/tmp/old.old") != 0)) {
                return std::string("cannot fill /tmp");
            }
            int fits = UPDTDurableFits("/tmp", row.cb, row.freed ? "/tmp/old" : nullptr);
            return fits == row.fits ? std::string() : "fits " + std::to_string(fits);
        });
        EXPECT_EQ(failure, "");
    }
}

TEST(SyncRootFs, FlushesRoot) { EXPECT_EQ(UPDTSyncRootFs(), 0); }

} // namespace
