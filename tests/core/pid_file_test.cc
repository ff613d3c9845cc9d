/*
 * Checks the routines that read a process id from a file, signal that process or ask whether it is
 * alive, and the plain read and write wrappers. Refusals are judged by the return value together
 * with the error code, which is set to 0 beforehand so that it belongs to the call just made.
 * Signal 0 serves as a probe that disturbs nobody, while a forked sleeper takes the one real
 * signal.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include "core/vlibc_err.h"
#include "core/vlibc_proc.h"
#include "proc_test_util.h"

using namespace proctest;

namespace {

struct PidFileCase {
    const char *content; // NULL: no file
    int read;            // VLIBCProcPidFileRead
    int signalResult;    // VLIBCProcSignalByPidFile(path, 0)
    int code;            // its error code
};

} // namespace

// 0 and the negative numbers would reach process groups or every process.
TEST(PidFile, OnlyAPidAboveZeroIsSignalled)
{
    TempDir dir;
    std::string path = dir / "x.pid";
    std::string self = std::to_string(getpid()) + "\n";
    // 4294967295 is 2^32 - 1 and would turn into -1 if cut to 32 bits, so the read refuses it.
    // 4194304 reads well, but Linux gives out ids below it, so there the signal itself fails.
    const PidFileCase cases[] = {
        {nullptr, -1, -1, VLIBC_ERR_OPEN},
        {"abc\n", 0, -1, VLIBC_ERR_OPEN},
        {"", 0, -1, VLIBC_ERR_OPEN},
        {"0\n", 0, -1, VLIBC_ERR_OPEN},
        {"-1\n", -1, -1, VLIBC_ERR_OPEN},
        {"4294967295\n", -1, -1, VLIBC_ERR_OPEN},
        {"4194304\n", 4194304, -1, VLIBC_ERR_SYSCALL},
        {self.c_str(), getpid(), 0, 0},
    };
    for (const PidFileCase &c : cases) {
        // Removing the last row's file keeps the NULL row valid wherever it stands in the table.
        std::remove(path.c_str());
        if (c.content != nullptr) {
            WriteFile(path, c.content);
        }
        const char *label = c.content != nullptr ? c.content : "(no file)";
        EXPECT_EQ(VLIBCProcPidFileRead(path.c_str()), c.read) << label;
        VLIBC_ERR_SET(0);
        EXPECT_EQ(VLIBCProcSignalByPidFile(path.c_str(), 0), c.signalResult) << label;
        EXPECT_EQ(VLIBCErrGet(), c.code) << label;
        EXPECT_EQ(VLIBCProcAliveByPidFile(path.c_str()), c.signalResult == 0 ? 1 : 0) << label;
    }
    EXPECT_EQ(VLIBCProcPidFileRead(nullptr), -1);
    VLIBC_ERR_SET(0);
    EXPECT_EQ(VLIBCProcSignalByPidFile(nullptr, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PARAM);
    VLIBC_ERR_SET(0);
    // The file still holds this process's id from the last row, so the signal number is the one
    // thing wrong.
    EXPECT_EQ(VLIBCProcSignalByPidFile(path.c_str(), -1), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PARAM);
}

TEST(PidFile, SignalReachesTheProcessOfTheFile)
{
    TempDir dir;
    std::string path = dir / "sleep.pid";
    // Counted before the fork, so a child left unreaped fails the test.
    LeakCheck leaks;
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sleep", "sleep", "30", nullptr);
        _exit(255);
    }
    WriteFile(path, std::to_string(pid) + "\n");
    EXPECT_EQ(VLIBCProcAlive(pid), 1);
    EXPECT_EQ(VLIBCProcSignalByPidFile(path.c_str(), SIGTERM), 0);
    int status = 0;
    // Must come before the checks below: the id stays taken until the parent has waited for it.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(VLIBCProcAlive(pid), 0);
    EXPECT_EQ(VLIBCProcAliveByPidFile(path.c_str()), 0);
}

TEST(PidFile, AliveRefusesPidsOfZeroAndBelow)
{
    EXPECT_EQ(VLIBCProcAlive(getpid()), 1);
    // Process 1 may belong to another user, so a probe refused for lack of rights still has to
    // mean alive.
    EXPECT_EQ(VLIBCProcAlive(1), 1);
    for (pid_t pid : {0, -1, -2}) {
        VLIBC_ERR_SET(0);
        EXPECT_EQ(VLIBCProcAlive(pid), 0) << pid;
        EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PARAM) << pid;
    }
}

TEST(ProcIo, ReadAndWriteRefuseBadArgumentsAndKeepErrno)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    errno = 42;
    EXPECT_EQ(VLIBCProcWrite(fds[1], "abc", 3), 3);
    char buf[8] = {};
    // Asks for 8 bytes with the write end still open: the call has to return the 3 that are there,
    // as waiting for more would never end.
    EXPECT_EQ(VLIBCProcRead(fds[0], buf, sizeof(buf)), 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(errno, 42);
    VLIBC_ERR_SET(0);
    EXPECT_EQ(VLIBCProcRead(-1, buf, 1), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PARAM);
    VLIBC_ERR_SET(0);
    EXPECT_EQ(VLIBCProcWrite(fds[1], nullptr, 1), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PARAM);
    VLIBC_ERR_SET(0);
    EXPECT_EQ(VLIBCProcRead(fds[0], buf, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PARAM);
    // A failed call keeps the caller's errno too.
    close(fds[1]);
    EXPECT_EQ(VLIBCProcWrite(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, 42);
    close(fds[0]);
}
