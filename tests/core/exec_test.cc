/*
 * Runs real programs through the process-starting calls and checks the returned codes, the
 * recorded errors and what the child inherits. Shell scripts supply exit codes and deaths by
 * signal; a helper program writes its folder, session, descriptors and environment to a report
 * file that the test reads back. After a run that waits, the report is complete on return, while a
 * detached run has to be polled for.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "core/vlibc_proc.h"
#include "proc_test_util.h"
#include "tests/support/host_needs.h"

using namespace proctest;

namespace {

const char *kReport = VEMO_PROC_REPORT;

struct ExitCase {
    const char *script;
    int expected;
};

} // namespace

TEST(Exec, ReturnsTheExitCodeAndFailsOnSignalDeath)
{
    const ExitCase cases[] = {
        {"exit 0", 0},
        {"exit 1", 1},
        {"exit 3", 3},
        {"exit 255", 255},
    };
    LeakCheck leaks;
    for (const ExitCase &c : cases) {
        EXPECT_EQ(VLIBCExecl("/bin/sh", VLIBC_PROC_DEFAULT, "-c", c.script, nullptr), c.expected)
            << c.script;
        EXPECT_EQ(VLIBCExec("/bin/sh", "-c", c.script), c.expected) << c.script;
    }
    // Cleared so that the code checked below can come from this call alone and is no leftover.
    VLIBC_ERR_SET(0);
    // $$ is the shell's own pid, so the shell kills itself and has no exit code; -1 cannot be
    // confused with a code, which lies in 0..255.
    EXPECT_EQ(VLIBCExecl("/bin/sh", VLIBC_PROC_DEFAULT, "-c", "kill -9 $$", nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_CHILD);
    VLIBC_ERR_SET(0);
    EXPECT_EQ(VLIBCExec("/bin/sh", "-c", "kill -TERM $$"), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_CHILD);
    // A program that cannot be executed.
    EXPECT_EQ(VLIBCExec("/nonexistent/program"), 255);
    // An existing file without execute permission fails like a missing one, and 255 is also what a
    // program may return itself.
    EXPECT_EQ(VLIBCExecl("/etc/passwd", 0, nullptr), 255);
}

TEST(Exec, SeesTheRealStatusWhenChildSignalIsIgnoredOrNotWaited)
{
    struct sigaction saved;
    sigaction(SIGCHLD, nullptr, &saved);
    struct sigaction noWait = {};
    noWait.sa_handler = SIG_DFL;
    // With this flag, as with SIG_IGN below, the kernel drops the status of a finished child and
    // waiting for it ends in ECHILD. Getting 3 back therefore needs a change of the disposition
    // for the length of the run.
    noWait.sa_flags = SA_NOCLDWAIT;
    sigaction(SIGCHLD, &noWait, nullptr);
    EXPECT_EQ(VLIBCExecl("/bin/sh", VLIBC_PROC_DEFAULT, "-c", "exit 3", nullptr), 3);
    EXPECT_EQ(VLIBCExecl("/bin/sh", VLIBC_PROC_DEFAULT, "-c", "kill -9 $$", nullptr), -1);
    struct sigaction now;
    sigaction(SIGCHLD, nullptr, &now);
    EXPECT_TRUE(now.sa_flags & SA_NOCLDWAIT) << "the flag is set again afterwards";

    // (A pipe's child outlives the call that starts it, so no guard can cover
    // it: the program starts with the default disposition instead.)
    signal(SIGCHLD, SIG_IGN);
    EXPECT_EQ(VLIBCExec("/bin/sh", "-c", "exit 7"), 7);
    char *argv[] = {const_cast<char *>("/bin/sh"), const_cast<char *>("-c"),
                    const_cast<char *>("exit 9"), nullptr};
    // The last argument 1 asks the call to wait; with 0 it detaches and returns 0, as a later test
    // shows.
    EXPECT_EQ(VLIBCExecv("/bin/sh", argv, 1), 9);
    sigaction(SIGCHLD, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN) << "the disposition is put back";
    // The disposition belongs to the whole process, so an ignored SIGCHLD would otherwise reach
    // the tests that follow.
    sigaction(SIGCHLD, &saved, nullptr);
}

// The options of a run as the child sees them, reported by a helper program.
TEST(Exec, DefaultOptionsPrepareAQuietDetachedChild)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    TempDir dir;
    std::string report = dir / "report";
    int inherited = open("/dev/zero", O_RDONLY); // no close-on-exec
    // Numbers 0 to 2 are replaced by /dev/null in the child, so this descriptor has to lie above
    // them to be seen.
    ASSERT_GE(inherited, 3);
    setenv("VEMO_TEST_VAR", "1", 1);
    int oldNice = getpriority(PRIO_PROCESS, 0);
    bool passed;
    passed = vemotest::PassesIsolated({.mounts = false}, [&]() {
        // A start value of 5 makes the reported 0 a proof that the child's priority was reset;
        // going down again normally needs privilege.
        ASSERT_EQ(setpriority(PRIO_PROCESS, 0, 5), 0);
        // The helper's second argument is the exit code it gives: 4 here, 0 in the runs that leave
        // it out.
        ASSERT_EQ(VLIBCExecl(kReport, VLIBC_PROC_DEFAULT, report.c_str(), "4", nullptr), 4);
        Report r = ReadReport(report);
        EXPECT_EQ(One(r, "cwd"), "/");
        EXPECT_EQ(One(r, "sid"), One(r, "pid")) << "a session of its own";
        EXPECT_EQ(One(r, "nice"), "0");
        std::vector<std::string> fds = All(r, "fd");
        ASSERT_GE(fds.size(), 3u);
        EXPECT_EQ(fds[0], "0 /dev/null");
        EXPECT_EQ(fds[1], "1 /dev/null");
        EXPECT_EQ(fds[2], "2 /dev/null");
        // Descriptors without close-on-exec are inherited unless 0x04 is given.
        std::string zero = std::to_string(inherited) + " /dev/zero";
        EXPECT_NE(std::find(fds.begin(), fds.end(), zero), fds.end());
        ASSERT_EQ(
            VLIBCExecl(kReport, VLIBC_PROC_DEFAULT | VLIBC_PROC_CLOSE_FDS, report.c_str(), nullptr),
            0);
        fds = All(ReadReport(report), "fd");
        // Entries 0, 1 and 2 plus the report file. Descriptor 3 is free for the report because
        // nothing inherited is left open.
        ASSERT_EQ(fds.size(), 4u) << ReadFile(report);
        EXPECT_EQ(fds[2], "2 /dev/null");
        EXPECT_EQ(fds[3], "3 " + report) << "only the report being written";
        // Taken from the first run's report, r, not from the one just read.
        std::vector<std::string> env = All(r, "env");
        ASSERT_EQ(env.size(), 1u);
        EXPECT_EQ(env[0], std::string("PATH=") + getenv("PATH"));
    });
    EXPECT_TRUE(passed);
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), oldNice);

    // Without a PATH the environment is empty.
    passed = vemotest::PassesIsolated({.mounts = false}, [&]() {
        unsetenv("PATH");
        ASSERT_EQ(VLIBCExecl(kReport, VLIBC_PROC_DEFAULT, report.c_str(), nullptr), 0);
        EXPECT_TRUE(All(ReadReport(report), "env").empty());
    });
    EXPECT_TRUE(passed);

    // 0xAB keeps the folder, 0xB3 the environment; without 0x04 an
    // inheritable descriptor reaches the child.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(VLIBCExecl(kReport, VLIBC_PROC_KEEP_DIR, report.c_str(), nullptr), 0);
    EXPECT_EQ(One(ReadReport(report), "cwd"), cwd);
    ASSERT_EQ(VLIBCExecl(kReport, VLIBC_PROC_KEEP_ENV, report.c_str(), nullptr), 0);
    Report keepEnv = ReadReport(report);
    EXPECT_EQ(One(keepEnv, "cwd"), "/");
    std::vector<std::string> env = All(keepEnv, "env");
    EXPECT_NE(std::find(env.begin(), env.end(), "VEMO_TEST_VAR=1"), env.end());
    std::vector<std::string> fds = All(keepEnv, "fd");
    EXPECT_NE(std::find(fds.begin(), fds.end(), std::to_string(inherited) + " /dev/zero"),
              fds.end());

    // No option at all: the caller's streams and session.
    ASSERT_EQ(VLIBCExecl(kReport, 0, report.c_str(), nullptr), 0);
    Report plain = ReadReport(report);
    EXPECT_EQ(One(plain, "sid"), std::to_string(getsid(0)));
    EXPECT_EQ(One(plain, "cwd"), cwd);
    close(inherited);
    unsetenv("VEMO_TEST_VAR");
}

TEST(Exec, DetachingForkLeavesAnOrphan)
{
    TempDir dir;
    std::string report = dir / "report";
    LeakCheck leaks;
    // The caller gets 1, not a pid, since the process that goes on is a grandchild it cannot wait
    // for.
    pid_t pid = VLIBCProcForkEx(VLIBC_PROC_DETACH | VLIBC_PROC_NULL_STDIO);
    if (pid == 0) {
        execl(kReport, kReport, report.c_str(), nullptr);
        // Reached when execl fails. Without it the forked process would run the rest of the test a
        // second time.
        _exit(255);
    }
    EXPECT_EQ(pid, 1);
    // With nothing to wait for, the file is polled until it has its env part: 200 rounds of 10 ms,
    // about 2 seconds at most.
    for (int i = 0; i < 200 && ReadFile(report).find("env") == std::string::npos; ++i) {
        usleep(10000);
    }
    Report r = ReadReport(report);
    EXPECT_NE(One(r, "ppid"), std::to_string(getpid())) << "the grandchild is not our child";

    // VLIBCExecv without waiting detaches the same way.
    std::string second = dir / "second";
    char *argv[] = {const_cast<char *>(kReport), const_cast<char *>(second.c_str()), nullptr};
    EXPECT_EQ(VLIBCExecv(kReport, argv, 0), 0);
    for (int i = 0; i < 200 && ReadFile(second).find("env") == std::string::npos; ++i) {
        usleep(10000);
    }
    Report r2 = ReadReport(second);
    EXPECT_EQ(One(r2, "fd"), "0 /dev/null");
    EXPECT_NE(One(r2, "ppid"), std::to_string(getpid()));
}

// The internal run with a report tells a program that never started from
// one that exited with 255; without the report both read as 255.
TEST(Exec, ReportTellsANotStartedProgramFromExit255)
{
    const struct {
        const char *what;
        const char *path;
        int options;
        int code;     // with the report
        int startErr; // errno of the failed start, 0 when it started
    } cases[] = {
        {"exits with 255", "/bin/sh", VLIBC_PROC_DEFAULT, 255, 0},
        {"exits with 3", "/bin/sh", VLIBC_PROC_DEFAULT, 3, 0},
        {"missing program", "/nonexistent/program", VLIBC_PROC_DEFAULT, -1, ENOENT},
        {"not executable", "/etc/passwd", 0, -1, EACCES},
        {"owner of a missing program", "/nonexistent/program",
         VLIBC_PROC_KEEP_DIR | VLIBC_PROC_OWNER_CREDS, -1, ENOENT},
        {"detached, missing", "/nonexistent/program", VLIBC_PROC_DETACH | VLIBC_PROC_NULL_STDIO, -1,
         ENOENT},
    };
    for (const auto &c : cases) {
        LeakCheck leaks;
        // The script follows from the expected code; rows whose program never starts do not run
        // it.
        const char *script = c.code == 3 ? "exit 3" : "exit 255";
        char *argv[] = {const_cast<char *>(c.path), const_cast<char *>("-c"),
                        const_cast<char *>(script), nullptr};
        // Neither 0 nor a valid errno, so a call that left err unwritten would show.
        int err = -7;
        VLIBC_ERR_SET(0);
        EXPECT_EQ(VLIBCProcExecReport(c.path, c.options, argv, &err), c.code) << c.what;
        EXPECT_EQ(err, c.startErr) << c.what;
        EXPECT_EQ(VLIBCErrGet(), c.code < 0 ? VLIBC_ERR_CHILD : 0) << c.what;
        // Without a report a failed start falls back to 255: the missing program gives -1 with err
        // and 255 without, while exit 3 stays 3. Detached rows are left out, as there the caller
        // does not wait for an exit code.
        if (!(c.options & VLIBC_PROC_DETACH)) {
            EXPECT_EQ(VLIBCProcExecReport(c.path, c.options, argv, nullptr),
                      c.code < 0 ? 255 : c.code)
                << c.what;
        }
    }
    // A child killed by a signal did start.
    char *killed[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                      const_cast<char *>("kill -9 $$"), nullptr};
    int err = -7;
    EXPECT_EQ(VLIBCProcExecReport("/bin/sh", VLIBC_PROC_DEFAULT, killed, &err), -1);
    // -1 together with 0 here is how a caller tells death by signal from a failed start.
    EXPECT_EQ(err, 0);
    // The report's pipe would be closed with every other descriptor.
    VLIBC_ERR_SET(0);
    EXPECT_EQ(
        VLIBCProcExecReport("/bin/sh", VLIBC_PROC_DEFAULT | VLIBC_PROC_CLOSE_FDS, killed, &err),
        -1);
    // The script would end in -1 as well, so it is this code that shows the options were refused.
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PARAM);
}

TEST(Exec, ExecvWaitsForTheExitCode)
{
    LeakCheck leaks;
    char *exit5[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                     const_cast<char *>("exit 5"), nullptr};
    EXPECT_EQ(VLIBCExecv("/bin/sh", exit5, 1), 5);
    char *killed[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                      const_cast<char *>("kill -9 $$"), nullptr};
    EXPECT_EQ(VLIBCExecv("/bin/sh", killed, 1), -1);
    EXPECT_EQ(VLIBCExecv("/nonexistent/program", exit5, 1), 255);
}
