#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "core/vlibc_proc.h"
#include "proc_test_util.h"
#include "tests/support/host_needs.h"
#include "tests/support/isolation.h"

using namespace proctest;

namespace {

// The tool runs as every other child of the caller's options: its
// environment, session, priority and folder are those of VLIBCExecl, its
// error output (and standard output when asked) the pipe into the log.
TEST(ProcLinesLog, ChildIsPreparedAsByTheOptionsAndWritesIntoTheLog)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    TempDir dir;
    const std::string report = dir / "report";
    const std::string log = dir / "log";
    setenv("VEMO_TEST_VAR", "1", 1);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    bool passed = vemotest::PassesIsolated({.mounts = false}, [&]() {
        ASSERT_EQ(setpriority(PRIO_PROCESS, 0, 5), 0);
        char *const rgReport[] = {const_cast<char *>(VEMO_PROC_REPORT),
                                  const_cast<char *>(report.c_str()), const_cast<char *>("3"),
                                  nullptr};
        int status = VLIBCProcLinesLog(VEMO_PROC_REPORT, VLIBC_PROC_KEEP_DIR, false, rgReport,
                                       log.c_str(), false);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 3);
        Report r = ReadReport(report);
        EXPECT_EQ(One(r, "cwd"), cwd);
        EXPECT_EQ(One(r, "sid"), One(r, "pid")) << "a session of its own";
        EXPECT_EQ(One(r, "nice"), "0");
        std::vector<std::string> env = All(r, "env");
        ASSERT_EQ(env.size(), 1u);
        EXPECT_EQ(env[0], std::string("PATH=") + getenv("PATH"));
        std::vector<std::string> fds = All(r, "fd");
        ASSERT_GE(fds.size(), 3u);
        EXPECT_EQ(fds[0], "0 /dev/null");
        EXPECT_EQ(fds[1], "1 /dev/null");
        EXPECT_EQ(fds[2].rfind("2 pipe:", 0), 0u) << fds[2];
    });
    EXPECT_TRUE(passed);
    unsetenv("VEMO_TEST_VAR");

    // Both streams with isOutputToo; empty lines are left out.
    char *const rgSh[] = {const_cast<char *>("/bin/sh"), const_cast<char *>("-c"),
                          const_cast<char *>("echo out; echo; echo err >&2; exit 2"), nullptr};
    int status = VLIBCProcLinesLog("/bin/sh", VLIBC_PROC_DEFAULT, true, rgSh, log.c_str(), false);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    const std::string text = ReadFile(log);
    EXPECT_NE(text.find("out"), std::string::npos) << text;
    EXPECT_NE(text.find("err"), std::string::npos) << text;

    // Options that would lose the pipe or the child are refused.
    for (int options : {VLIBC_PROC_DEFAULT | VLIBC_PROC_CLOSE_FDS, int{VLIBC_PROC_DETACH}}) {
        EXPECT_EQ(VLIBCProcLinesLog("/bin/sh", options, false, rgSh, log.c_str(), false), -1);
        EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PARAM);
    }
}

} // namespace
