/*
 * Exercises two lock interfaces from the outside: a fixed table of lock files chosen by bit, and
 * locks on a path the caller names. A test takes a lock through the library and then looks at the
 * result twice, in the table entry (stream, count, mode) and through Busy, which opens the file
 * anew and so sees what a stranger would see. Holder supplies a real second process where a
 * conflict is needed. The table is state of the whole process, so the tests that lock through it
 * run their bodies inside PassesWithPrivateRun and release in the reverse sense of what they took.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>

#include "core/vlibc_err.h"
#include "core/vlibc_lock.h"
#include "core/vlibc_proc.h"
#include "proc_test_util.h"
#include "tests/support/host_needs.h"

using namespace proctest;

namespace {

// The paths must agree with the table: the tests index entry 4 as the host lock and entry 3 as the
// rc lock, and one of them asserts both before relying on the order.
const char *kHost = "/run/vemosdk/lock/lock_host";
const char *kSmb = "/run/vemosdk/lock/lock_smb";
const char *kRc = "/run/vemosdk/lock/lock_rc"; // before lock_host in table order

// Whether another open file of the lock file can take it: flock locks belong
// to the open file, so this sees our own locks as well as other processes'.
bool Busy(const char *path, int op = LOCK_EX)
{
    // A file that can't be opened counts as not busy, so a false result alone doesn't prove that
    // the lock file exists.
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // With the default LOCK_EX the probe collides with a holder of either kind; with LOCK_SH it
    // collides only with an exclusive one. LOCK_NB turns a conflict into an error instead of a
    // wait.
    bool busy = flock(fd, op | LOCK_NB) != 0;
    // Closing also drops the lock if the probe got it, so probing leaves nothing held.
    close(fd);
    return busy;
}

// The nanosecond part may be negative and still add up: from 1.9 s to 3.1 s gives 2 + (-0.8) =
// 1.2.
double Seconds(const struct timespec &a, const struct timespec &b)
{
    return (b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) / 1e9;
}

// A second process that holds `path` with `op` until it is told to go.
class Holder {
  public:
    // Returns only after the child has sent its byte, which it does after flock has come back, so
    // the caller can count on the lock being held without sleeping. One pipe carries that message;
    // the other carries none and signals by being closed.
    Holder(const char *path, int op)
    {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        EXPECT_EQ(pipe(go_), 0);
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            // The child must give up its own copy of the write end, or its read below would never
            // see end of file and the child would never leave.
            close(go_[1]);
            // Opened after the fork, so the open file belongs to the child alone and its lock ends
            // with the child.
            int fd = open(path, O_RDONLY);
            flock(fd, op);
            char c = 1;
            EXPECT_EQ(write(ready[1], &c, 1), 1);
            EXPECT_EQ(read(go_[0], &c, 1), 0);
            // Leaves without running the exit handlers and buffered output copied from the test
            // process.
            _exit(0);
        }
        // With the parent's copy closed, a child that dies early gives the read below an end of
        // file instead of a hang.
        close(ready[1]);
        close(go_[0]);
        char c;
        EXPECT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
    }
    ~Holder()
    {
        // The close has to come before the wait: it is what ends the child's read. Once waitpid
        // returns, the lock is free.
        close(go_[1]);
        waitpid(pid_, nullptr, 0);
    }

  private:
    pid_t pid_;
    int go_[2];
};

} // namespace

TEST(FileLock, TableHoldsTheLockFilesInOrder)
{
    const VLIBCFileLockEntry *table = VLIBCFileLockTableGet();
    int n = 0;
    // A zero bit ends the table, so code that walks it needs no separate length.
    while (table[n].bit != 0) {
        EXPECT_EQ(table[n].stream, nullptr);
        // The low four bits are where flock keeps its flags (LOCK_SH 1, LOCK_EX 2, LOCK_NB 4,
        // LOCK_UN 8). Keeping them clear in the table lets one unsigned int carry both the choice
        // of locks and the operation.
        EXPECT_EQ(table[n].bit & 0xF, 0u);
        ++n;
    }
    EXPECT_EQ(n, 28);
    EXPECT_STREQ(table[0].path, "/run/vemosdk/lock/lock_vemoinfo");
    // An entry's index can't be worked out from its bit: entry 0 has bit 11, while entry 27 has
    // bit 31.
    EXPECT_EQ(table[0].bit, 0x800u);
    EXPECT_STREQ(table[26].path, "/run/vemosdk/lock/lock_sshd_refernce");
    EXPECT_STREQ(table[27].path, "/run/vemosdk/lock/lock_sftp_currlog");
    EXPECT_EQ(table[27].bit, 0x80000000u);
    EXPECT_STREQ(table[28].path, "");
}

TEST(FileLock, TimesOutAgainstAnotherProcess)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    EXPECT_TRUE(PassesWithPrivateRun([] {
        // Comes before the Holder, which opens the path without O_CREAT and needs the file to be
        // there.
        ASSERT_EQ(VLIBCFileLockCheckDir(), 0);
        Holder other(kHost, LOCK_EX);
        struct timespec start, end;
        clock_gettime(CLOCK_MONOTONIC, &start);
        VLIBC_ERR_SET(0);
        EXPECT_EQ(VLIBCFileLock(VLIBC_FILE_LOCK_HOST | LOCK_SH | LOCK_NB, 1), -1);
        clock_gettime(CLOCK_MONOTONIC, &end);
        EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_LOCK);
        // 21 attempts 50 ms apart.
        EXPECT_GE(Seconds(start, end), 1.0);
        // The lower bound is exact: 21 attempts have 20 pauses between them, and 20 times 50 ms is
        // 1.0 s. The upper bound leaves another second for a slow machine.
        EXPECT_LT(Seconds(start, end), 2.0);
        // A failed request must not leave an opened stream behind, since a non-null stream marks
        // the entry as held.
        EXPECT_EQ(VLIBCFileLockTableGet()[4].stream, nullptr);

        // One attempt with no pause for 0; none at all for other negatives.
        clock_gettime(CLOCK_MONOTONIC, &start);
        EXPECT_EQ(VLIBCFileLock(VLIBC_FILE_LOCK_HOST | LOCK_SH | LOCK_NB, 0), -1);
        clock_gettime(CLOCK_MONOTONIC, &end);
        // The limit is under one 50 ms pause, so even a single pause would fail here.
        EXPECT_LT(Seconds(start, end), 0.04);
        // The smb lock is free, yet -2 makes no attempt.
        VLIBC_ERR_SET(0);
        EXPECT_EQ(VLIBCFileLock(VLIBC_FILE_LOCK_SMB | LOCK_EX | LOCK_NB, -2), -1);
        EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_LOCK);
        EXPECT_FALSE(Busy(kSmb));

        // A request whose second lock in table order is busy: the first is
        // really taken, then given back when the second fails.
        ASSERT_STREQ(VLIBCFileLockTableGet()[3].path, kRc);
        ASSERT_STREQ(VLIBCFileLockTableGet()[4].path, kHost);
        // Taking rc alone first shows that it is free, so the failure of the joint request below
        // can only come from host.
        ASSERT_EQ(VLIBCFileLock(VLIBC_FILE_LOCK_RC | LOCK_EX | LOCK_NB, 0), 0);
        EXPECT_TRUE(Busy(kRc));
        // The count has to be back at zero; otherwise the joint request would be a nested one on
        // rc, and giving it back would still leave rc locked.
        ASSERT_EQ(VLIBCFileUnlock(VLIBC_FILE_LOCK_RC), 0);
        VLIBC_ERR_SET(0);
        EXPECT_EQ(VLIBCFileLock(VLIBC_FILE_LOCK_RC | VLIBC_FILE_LOCK_HOST | LOCK_EX | LOCK_NB, 0),
                  -1);
        EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_LOCK);
        EXPECT_FALSE(Busy(kRc));
        EXPECT_EQ(VLIBCFileLockTableGet()[3].stream, nullptr);
    }));
}

TEST(FileLock, NestedAcquisitionsCountAndOnlyTheLastReleaseUnlocks)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    EXPECT_TRUE(PassesWithPrivateRun([] {
        const unsigned int hostShared = VLIBC_FILE_LOCK_HOST | LOCK_SH | LOCK_NB;
        ASSERT_EQ(VLIBCFileLock(hostShared, 5), 0);
        ASSERT_EQ(VLIBCFileLock(hostShared, 5), 0);
        // The pointer is kept over the calls below, so it must refer to the live table and see the
        // counts change.
        VLIBCFileLockEntry *host = &VLIBCFileLockTableGet()[4];
        EXPECT_EQ(host->refCount, 2);
        EXPECT_EQ(host->mode, LOCK_SH | LOCK_NB);
        // The lock file is close-on-exec: no child of any kind inherits it.
        EXPECT_NE(fcntl(fileno(host->stream), F_GETFD) & FD_CLOEXEC, 0);
        // The two probes together pin down the mode: an exclusive probe fails, so something is
        // held, and a shared probe succeeds, so it is not held exclusively.
        EXPECT_TRUE(Busy(kHost));
        EXPECT_FALSE(Busy(kHost, LOCK_SH)) << "taken shared";

        // Held shared, asked exclusive without blocking: refused at once.
        struct timespec start, end;
        clock_gettime(CLOCK_MONOTONIC, &start);
        VLIBC_ERR_SET(0);
        EXPECT_EQ(VLIBCFileLock(VLIBC_FILE_LOCK_HOST | LOCK_EX | LOCK_NB, 5), -1);
        clock_gettime(CLOCK_MONOTONIC, &end);
        EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_LOCK);
        // The request allowed 5 s, yet it ends within 50 ms: the conflict is with this process's
        // own shared lock, which waiting would not clear.
        EXPECT_LT(Seconds(start, end), 0.05);
        // The refused request leaves the existing holds as they were, so two releases are still
        // owed.
        EXPECT_EQ(host->refCount, 2);

        EXPECT_EQ(VLIBCFileUnlock(VLIBC_FILE_LOCK_HOST), 0);
        EXPECT_EQ(host->refCount, 1);
        EXPECT_TRUE(Busy(kHost));
        EXPECT_EQ(VLIBCFileUnlock(VLIBC_FILE_LOCK_HOST), 0);
        // Reaching zero clears the stream as well as the count; the first release changed only the
        // count.
        EXPECT_EQ(host->stream, nullptr);
        EXPECT_EQ(host->refCount, 0);
        EXPECT_FALSE(Busy(kHost));
        // Releasing what is not held does nothing.
        EXPECT_EQ(VLIBCFileUnlock(VLIBC_FILE_LOCK_HOST), 0);
    }));
}

TEST(FileLock, ChildrenDropTheTableWithoutReleasingTheParentsLock)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    EXPECT_TRUE(PassesWithPrivateRun([] {
        ASSERT_EQ(VLIBCFileLock(VLIBC_FILE_LOCK_HOST | LOCK_EX | LOCK_NB, 0), 0);
        // A plain fork runs the at-fork handler; the child unlocks what it
        // believes it holds, then exits.
        pid_t pid = fork();
        // After a fork, parent and child share one open file and so one flock lock; an explicit
        // unlock by the child would free the parent's lock too. The child therefore has to find
        // its entry already empty, which makes its own unlock call harmless.
        if (pid == 0) {
            bool dropped = VLIBCFileLockTableGet()[4].stream == nullptr;
            VLIBCFileUnlock(VLIBC_FILE_LOCK_HOST);
            _exit(dropped ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_EQ(status, 0) << "the child still had the lock file";
        EXPECT_TRUE(Busy(kHost));
        // A program run with the default options exits and the lock stays.
        EXPECT_EQ(VLIBCExec("/bin/sh", "-c", "exec 3</run/vemosdk/lock/lock_host; flock -n 3"), 1);
        // The shell opened the file by itself, so its flock -n met a real conflict and gave 1. The
        // probe now shows that neither that attempt nor the shell's exit disturbed the lock.
        EXPECT_TRUE(Busy(kHost));
        EXPECT_EQ(VLIBCFileUnlock(VLIBC_FILE_LOCK_HOST), 0);
        EXPECT_FALSE(Busy(kHost));
    }));
}

TEST(FileLock, CreatesMissingLockFilesReadOnly)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    EXPECT_TRUE(PassesWithPrivateRun([] {
        ASSERT_EQ(VLIBCFileLock(VLIBC_FILE_LOCK_PKG | LOCK_EX | LOCK_NB, 0), 0);
        struct stat st;
        ASSERT_EQ(stat("/run/vemosdk/lock/lock_pkg", &st), 0);
        // Read permission is enough, because flock does not need a descriptor open for writing.
        EXPECT_EQ(st.st_mode & 07777, 0444u);
        // Only the pkg lock was asked for, yet another entry's file exists too: the files are
        // created together, not one by one on demand.
        ASSERT_EQ(stat("/run/vemosdk/lock/lock_sshd_refernce", &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(VLIBCFileUnlock(VLIBC_FILE_LOCK_PKG), 0);
    }));
    // In this second run the lock files can't be opened, and both calls must report that as an
    // open error and not as a lock that is busy.
    EXPECT_TRUE(PassesWithPrivateRun(
        [] {
            VLIBC_ERR_SET(0);
            EXPECT_EQ(VLIBCFileLock(VLIBC_FILE_LOCK_PKG | LOCK_EX | LOCK_NB, 0), -1);
            EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_OPEN);
            VLIBC_ERR_SET(0);
            EXPECT_EQ(VLIBCFileLockCheckDir(), -1);
            EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_OPEN);
        },
        false));
}

TEST(FileLock, ByFileLocksTimeOutAndRelease)
{
    TempDir dir;
    std::string path = dir / "cache.lock";
    LeakCheck leaks;
    int fd = -1;
    // These functions return 1 for success and 0 for failure, unlike the table calls, which return
    // 0 and -1.
    ASSERT_EQ(VLIBCFileLockTimeByFile(path.c_str(), 1, 0, &fd), 1);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    // Even a shared probe is refused, so the 1 passed as second argument asked for an exclusive
    // lock.
    EXPECT_TRUE(Busy(path.c_str(), LOCK_SH));

    // Another process holding it: a time-out of 1 s, the descriptor left open.
    EXPECT_EQ(VLIBCFileUnlockByFile(fd), 1);
    {
        // The inner scope bounds the other process: it is told to go and waited for at the closing
        // brace.
        Holder other(path.c_str(), LOCK_EX);
        int second = -1;
        struct timespec start, end;
        clock_gettime(CLOCK_MONOTONIC, &start);
        VLIBC_ERR_SET(0);
        EXPECT_EQ(VLIBCFileLockTimeByFile(path.c_str(), 0, 1, &second), 0);
        clock_gettime(CLOCK_MONOTONIC, &end);
        EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_LOCK);
        EXPECT_GE(Seconds(start, end), 1.0);
        // The descriptor is handed out even though the lock was not obtained, so the caller has to
        // close it after a time-out.
        ASSERT_GE(second, 0);
        close(second);
    }

    VLIBC_ERR_SET(0);
    EXPECT_EQ(VLIBCFileLockTimeByFile(nullptr, 1, 0, &fd), 0);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PARAM);
    VLIBC_ERR_SET(0);
    EXPECT_EQ(VLIBCFileLockTimeByFile((dir / "no/such/dir").c_str(), 1, 0, &fd), 0);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_OPEN);
    VLIBC_ERR_SET(0);
    EXPECT_EQ(VLIBCFileUnlockByFile(-1), 0);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PARAM);
}
