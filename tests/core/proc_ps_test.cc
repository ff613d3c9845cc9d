/*
 * Searches the running processes for a piece of their command line and checks the count, the ids
 * and the limits of that search. Tests that start sleepers give them a token built from the test's
 * own process id, so other programs and parallel runs do not match. A Sleeper lives as long as its
 * object, which makes its scope the time in which the search can find it.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include "core/vlibc_err.h"
#include "core/vlibc_proc.h"
#include "proc_test_util.h"
#include "tests/support/host_needs.h"

using namespace proctest;

namespace {

// A sleeping child with the given arguments after "sleep 30".
class Sleeper {
  public:
    explicit Sleeper(std::vector<std::string> extra)
    {
        pid_ = fork();
        if (pid_ == 0) {
            std::vector<char *> argv = {const_cast<char *>("sleep"), const_cast<char *>("30")};
            // By reference, since argv keeps pointers into the strings of extra until the exec; a
            // copy would be gone after each round.
            for (std::string &arg : extra) {
                argv.push_back(arg.data());
            }
            argv.push_back(nullptr);
            execv("/bin/sleep", argv.data());
            // Ends the forked copy without running the exit handlers or flushing the buffers
            // inherited from the test.
            _exit(255);
        }
        // Wait until the exec has replaced the command line.
        for (int i = 0; i < 500; ++i) {
            // Before the exec the child still shows the test's own command line, without the
            // token. 500 tries of 2 ms wait about a second, then the constructor returns anyway.
            if (ReadFile("/proc/" + std::to_string(pid_) + "/comm") == "sleep\n") {
                break;
            }
            usleep(2000);
        }
    }
    ~Sleeper()
    {
        kill(pid_, SIGKILL);
        // Without the wait a zombie would keep the id.
        waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_;
};

} // namespace

TEST(ProcPs, FindsAProcessByItsCommandLine)
{
    // sleep adds up its operands, so a unique token is a tiny extra duration.
    std::string token = "0." + std::to_string(getpid()) + "77331";
    Sleeper one({token});
    Sleeper two({token});
    int pids[4] = {};
    EXPECT_EQ(VLIBCProcPs(token.c_str(), pids, 4), 2);
    // Ids can wrap around, so the sleeper started first may have the higher one.
    EXPECT_TRUE((pids[0] == one.pid() && pids[1] == two.pid()) ||
                (pids[0] == two.pid() && pids[1] == one.pid()));
    // Two processes match, but the search stops when the array is full. Without an array, as in
    // the next call, the result tells only whether there is a match: 1, not 2.
    EXPECT_EQ(VLIBCProcPs(token.c_str(), pids, 1), 1);
    EXPECT_EQ(VLIBCProcPs(token.c_str(), nullptr, 0), 1);
    EXPECT_EQ(VLIBCProcIsProcAlive(token.c_str()), 1);
    EXPECT_EQ(VLIBCProcMatchName(one.pid(), "sleep 30 0."), 1) << "arguments joined by blanks";
    EXPECT_EQ(VLIBCProcMatchName(one.pid(), "(sleep)"), 1) << "from the stat line";
}

TEST(ProcPs, LooksOnlyAtTheFirst255BytesOfTheCommandLine)
{
    std::string token = "0." + std::to_string(getpid()) + "99113";
    // "sleep 30 " takes 9 bytes and the zeros 300, so with the next blank the token starts at
    // offset 310, beyond the part looked at. The zeros add nothing to the sleeping time.
    Sleeper padded({std::string(300, '0'), token});
    EXPECT_EQ(VLIBCProcPs(token.c_str(), nullptr, 0), 0);
    EXPECT_EQ(VLIBCProcIsProcAlive(token.c_str()), 0);
}

TEST(ProcPs, RefusesBadParameters)
{
    int pids[1];
    VLIBC_ERR_SET(0);
    // An array without room is refused, whereas no array with size 0 is a valid question.
    EXPECT_EQ(VLIBCProcPs("sleep", pids, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PARAM);
    VLIBC_ERR_SET(0);
    EXPECT_EQ(VLIBCProcPs(nullptr, nullptr, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PARAM);
    VLIBC_ERR_SET(0);
    // The result is the same 0 as for no match; the error code makes the difference.
    EXPECT_EQ(VLIBCProcIsProcAlive(nullptr), 0);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PARAM);
}

TEST(ProcPs, ContainerProcessesAreNotCountedOnTheHost)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    // Own mount namespace: a cgroup line naming docker is bound over the
    // sleeper's cgroup file.
    std::string token = "0." + std::to_string(getpid()) + "55117";
    Sleeper boxed({token});
    TempDir dir;
    WriteFile(dir / "cgroup", "12:devices:/docker/abc\n");
    bool passed = vemotest::PassesIsolated({}, [&] {
        ASSERT_EQ(VLIBCProcIsOutsideContainer(1), 1) << "the test host itself looks containerised";
        // Found before the bind mount, so the 0 after it can come only from the changed cgroup
        // file.
        ASSERT_EQ(VLIBCProcPs(token.c_str(), nullptr, 0), 1);
        std::string target = "/proc/" + std::to_string(boxed.pid()) + "/cgroup";
        ASSERT_EQ(mount((dir / "cgroup").c_str(), target.c_str(), nullptr, MS_BIND, nullptr), 0);
        EXPECT_EQ(VLIBCProcIsOutsideContainer(boxed.pid()), 0);
        EXPECT_EQ(VLIBCProcPs(token.c_str(), nullptr, 0), 0);
    });
    EXPECT_TRUE(passed);
    // A bad pid also gives 0, so 0 alone does not prove a container.
    EXPECT_EQ(VLIBCProcIsOutsideContainer(-5), 0);
}
