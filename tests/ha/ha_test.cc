/*
 * Checks the yes-or-no questions about the pair (does it run, is it alive, is it binding, is an
 * address its own) and the small file, environment and priority helpers. Most cases build a
 * TempRoot, write markers and settings into it and pass the question to root.Run, which hands back
 * one int; several answers are therefore packed into decimal digits. Helpers that take a path are
 * called directly with root.Host. The tests that change PATH or the process priorities restore
 * them or work in a forked child.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "core/vlibc_err.h"
#include "ha/ha_priority.h"
#include "ha/vemo_ha.h"
#include "tests/support/host_needs.h"
#include "tests/support/isolation.h"
#include "tests/support/memory_limit_child.h"

namespace {

using vemotest::LimitedAnswer;
using vemotest::RunWithMemoryLimit;
using vemotest::TempRoot;

// One starting state and its outcome. A null supportHa or runha leaves the key out of its file,
// though the file itself is still written.
struct RunningCase {
    const char *name;
    bool runningMarker;
    bool notRunningMarker;
    const char *supportHa;
    const char *runha;
    int answer;
    // Whether the not-running marker exists after the call: either it was there before, or a
    // negative answer taken from the settings has just created it.
    bool leavesNotRunning;
};

TEST(HAIsRunning, MarkersThenSettings)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    // The running marker is decisive first, then the not-running marker, and only without both are
    // the settings read. Both must then say yes.
    const RunningCase cases[] = {
        {"running marker wins", true, true, nullptr, nullptr, 1, true},
        {"not-running marker", false, true, "yes", "yes", 0, true},
        {"both settings yes", false, false, "yes", "yes", 1, false},
        {"runha absent", false, false, "yes", nullptr, 0, true},
        {"support absent", false, false, nullptr, "yes", 0, true},
    };
    for (const RunningCase &c : cases) {
        TempRoot root;
        root.Mkdir("/tmp");
        if (c.runningMarker) {
            root.Write("/tmp/.ha.running", "");
        }
        if (c.notRunningMarker) {
            root.Write("/tmp/.ha.not.running", "");
        }
        root.Write("/etc.defaults/vemoinfo.conf",
                   c.supportHa ? std::string("support_ha=\"") + c.supportHa + "\"\n" : "");
        root.Write("/etc/vemoinfo.conf", c.runha ? std::string("runha=\"") + c.runha + "\"\n" : "");
        EXPECT_EQ(root.Run([] { return HAIsRunning(); }), c.answer) << c.name;
        EXPECT_EQ(root.Exists("/tmp/.ha.not.running"), c.leavesNotRunning) << c.name;
    }
}

TEST(HAIsRunning, NegativeAnswerIsCachedUntilTheMarkerGoes)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    TempRoot root;
    root.Mkdir("/tmp");
    root.Write("/etc.defaults/vemoinfo.conf", "support_ha=\"yes\"\n");
    root.Write("/etc/vemoinfo.conf", "");
    EXPECT_EQ(root.Run([] { return HAIsRunning(); }), 0);
    // The settings now say yes twice, but the first call left its marker behind, and that is asked
    // before them. The answer changes only once the marker is removed.
    root.Write("/etc/vemoinfo.conf", "runha=\"yes\"\n");
    EXPECT_EQ(root.Run([] { return HAIsRunning(); }), 0);
    std::filesystem::remove(root.Host("/tmp/.ha.not.running"));
    // 10 means running and not active: the tens digit holds the first answer, the units digit the
    // second.
    EXPECT_EQ(root.Run([] { return HAIsRunning() * 10 + HAIsActive(); }), 10);
    root.Write("/tmp/ha_role_active", "");
    EXPECT_EQ(root.Run([] { return HAIsActive(); }), 1);
}

TEST(HAClusterAlive, BothPidFilesMustNameLiveProcesses)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    TempRoot root;
    root.Mkdir("/tmp");
    // The test's own pid is certain to belong to a live process.
    root.Write("/var/run/pacemaker.pid", std::to_string(getpid()) + "\n");
    // With only the pacemaker file present the digits are 0, 1, 0: corosync dead, pacemaker alive,
    // and so the cluster as a whole not alive.
    EXPECT_EQ(root.Run([] {
        return HAIsCorosyncAlive() * 100 + HAIsPacemakerAlive() * 10 + HAIsClusterAlive();
    }),
              10);
    root.Write("/var/run/corosync.pid", std::to_string(getpid()) + "\n");
    EXPECT_EQ(root.Run([] { return HAIsClusterAlive(); }), 1);
}

struct BindingCase {
    const char *name;
    const char *status; // nullptr: no status file
    bool passiveMarker;
    int binding;
};

TEST(HABinding, ProgressAndMarker)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    // Progress 3 is under way and 7 is done. The UNBINDING row shows that the key must match as a
    // whole, although it ends in "BINDING". The passive marker counts even without a status file.
    const BindingCase cases[] = {
        {"done", "BINDING=\"7\"\n", false, 0},     {"under way", "BINDING=\"3\"\n", false, 1},
        {"no key", "UNBINDING=\"2\"\n", false, 0}, {"no file", nullptr, false, 0},
        {"passive marker", nullptr, true, 1},
    };
    for (const BindingCase &c : cases) {
        TempRoot root;
        root.Mkdir("/tmp");
        if (c.status) {
            root.Write("/tmp/.ha.status", c.status);
        }
        if (c.passiveMarker) {
            root.Write("/tmp/.ha_passive_is_binding", "");
        }
        EXPECT_EQ(root.Run([] { return HAIsBinding(); }), c.binding) << c.name;
    }
}

TEST(HABinding, SettersWriteQuotedKeysReadBack)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    TempRoot root;
    root.Mkdir("/tmp");
    int rc = root.Run([] {
        // Starting at -1 keeps a getter that reports success without storing anything from
        // passing.
        int binding = -1;
        int unbinding = -1;
        bool ok = HABindingProgressSet(3) == 0 && HAUnbindingProgressSet(12) == 0 &&
                  HABindingProgressGet(&binding) == 0 && HAUnbindingProgressGet(&unbinding) == 0;
        return ok && binding == 3 && unbinding == 12 ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
    // The second setter must keep the key written by the first, so both lines are expected.
    EXPECT_EQ(root.Read("/tmp/.ha.status"), "BINDING=\"3\"\nUNBINDING=\"12\"\n");
}

TEST(HAFileHasLine, TrimmedWholeLinesOnly)
{
    TempRoot root;
    // The second line matches once its blanks and tab are trimmed. "10.0.0" is only the beginning
    // of both addresses and must not count.
    root.Write("/ip", "10.0.0.10\n  10.0.0.1 \t\n\n");
    EXPECT_EQ(HAFileHasLine(root.Host("/ip").c_str(), "10.0.0.1"), 1);
    EXPECT_EQ(HAFileHasLine(root.Host("/ip").c_str(), "10.0.0"), 0);
    EXPECT_EQ(HAFileHasLine(root.Host("/missing").c_str(), "10.0.0.1"), 0);
    EXPECT_EQ(HAFileHasLine(nullptr, "x"), 0);
}

TEST(HAIsPairAddress, LocalThenRemoteWhenRunning)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    TempRoot root;
    root.Write("/tmp/.ha.running", "");
    root.Write("/var/lib/ha/ip.local", "10.0.0.1\n");
    root.Write("/var/lib/ha/ip.remote", "10.0.0.2\n");
    // 10 stands for a yes to the remote address and a no to the unknown one.
    EXPECT_EQ(
        root.Run([] { return HAIsPairAddress("10.0.0.2") * 10 + HAIsPairAddress("10.0.0.3"); }),
        10);
    std::filesystem::remove(root.Host("/tmp/.ha.running"));
    root.Write("/tmp/.ha.not.running", "");
    // The address is still in ip.local, but without a running pair it no longer counts.
    EXPECT_EQ(root.Run([] { return HAIsPairAddress("10.0.0.1"); }), 0);
}

TEST(HAFileLinePop, RemovesFirstLineAtomically)
{
    TempRoot root;
    root.Write("/q", "first\nsecond\nthird");
    char szBuf[32] = {0};
    ASSERT_EQ(HAFileLinePop(root.Host("/q").c_str(), szBuf, sizeof(szBuf)), 0);
    // The popped line keeps its line feed, and the last line stays without one.
    EXPECT_STREQ(szBuf, "first\n");
    EXPECT_EQ(root.Read("/q"), "second\nthird");
    root.Write("/empty", "");
    szBuf[0] = 'z';
    // An empty file is a success that leaves the buffer alone. A caller has to clear the buffer
    // beforehand to tell "nothing popped" from a line.
    ASSERT_EQ(HAFileLinePop(root.Host("/empty").c_str(), szBuf, sizeof(szBuf)), 0);
    EXPECT_EQ(szBuf[0], 'z');
    EXPECT_EQ(HAFileLinePop(root.Host("/missing").c_str(), szBuf, sizeof(szBuf)), -1);
    EXPECT_EQ(HAFileLinePop(root.Host("/q").c_str(), szBuf, 0), -1);
    int entries = 0;
    for ([[maybe_unused]] auto &e : std::filesystem::directory_iterator(root.Host("/"))) {
        entries++;
    }
    // Just /q and /empty may remain, so no temporary file is left beside them.
    EXPECT_EQ(entries, 2);
}

// A later line too long to be read (the child may not allocate it) is a
// failed read, not the end of the file: the call fails and the file keeps
// every line.
TEST(HAFileLinePop, ReadFailureKeepsTheWholeFile)
{
    SKIP_UNDER_ASAN();
    TempRoot root;
    const std::string q = root.Host("/q");
    root.Write("/q", "first\nsecond\n");
    // Growing the file to 48 MiB makes a line that cannot fit in memory under the 8 MiB limit
    // given to the child.
    ASSERT_EQ(truncate(q.c_str(), 48 << 20), 0); // a long last line of NUL bytes
    const std::string before = root.Read("/q");
    LimitedAnswer answer = RunWithMemoryLimit(8 << 20, [&] {
        char szBuf[32];
        return HAFileLinePop(q.c_str(), szBuf, sizeof(szBuf));
    });
    ASSERT_TRUE(answer.ran);
    EXPECT_EQ(answer.result, -1);
    EXPECT_EQ(answer.code, VLIBC_ERR_READ);
    // Comparing inside EXPECT_TRUE keeps a failure from printing 48 MiB of text.
    EXPECT_TRUE(root.Read("/q") == before);
    int entries = 0;
    for ([[maybe_unused]] auto &e : std::filesystem::directory_iterator(root.Host("/"))) {
        entries++;
    }
    EXPECT_EQ(entries, 1);
}

TEST(HAToolEnvSet, AddsOnceAgainstThePathAsFirstRead)
{
    const char *szSaved = getenv("PATH");
    // Copied before setenv, which may make the pointer from getenv invalid. The value is put back
    // at the end, as PATH belongs to the whole test process.
    std::string saved = szSaved ? szSaved : "";
    setenv("PATH", "/opt/x", 1);
    ASSERT_EQ(HAToolEnvSet(), 0);
    const std::string expected =
        "/usr/bin:/var/packages/Halvane/target/usr/bin:/var/packages/Halvane/target/sbin:"
        "/opt/x:/usr/local/bin";
    EXPECT_EQ(std::string(getenv("PATH")), expected);
    EXPECT_STREQ(getenv("OCF_ROOT"), "/var/packages/Halvane/target/lib/ocf/");
    // A second call must not add the folders again.
    ASSERT_EQ(HAToolEnvSet(), 0);
    EXPECT_EQ(std::string(getenv("PATH")), expected);
    setenv("PATH", saved.c_str(), 1);
}

TEST(HAPriority, IoPriorityClassZeroBecomesBestEffortAndOnlyOneOomFileIsWritten)
{
    // The child takes the changes, so the test process keeps its own priorities. Its exit code
    // tells which half failed: 1 for reading, 2 for setting.
    pid_t pid = fork();
    if (pid == 0) {
        int nice = 0;
        int ioprio = 0;
        // INT_MIN marks a value that was not given: oomAdj must come back with it, and passing it
        // to HASetPriority leaves that file out.
        int oomScoreAdj = INT_MIN;
        int oomAdj = INT_MIN;
        if (HAGetPriority(&nice, &ioprio, &oomScoreAdj, &oomAdj) != 1 || oomAdj != INT_MIN) {
            _exit(1);
        }
        // In Linux I/O priorities the class sits above bit 13. The value 4 is class 0 with level
        // 4; it reads back as class 2, best effort, with the same level: (2 << 13) + 4 = 0x4004.
        HASetPriority(nice, 4, 100, INT_MIN);
        int newIoprio = 0;
        int newOom = 0;
        HAGetPriority(&nice, &newIoprio, &newOom, &oomAdj);
        _exit(newIoprio == 0x4004 && newOom == 100 ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(HAGetPriority(nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
}

} // namespace
