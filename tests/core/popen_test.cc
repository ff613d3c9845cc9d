/*
 * Runs real programs through the pipe-opening routines and checks which streams arrive, what
 * closing returns and which descriptors a child or the caller keeps. A stream is read to its end
 * where the output matters and then handed to VLIBCPclose, which waits for the child and returns
 * its status in the raw form of waitpid. Each test creates its LeakCheck before the first open, so
 * the counts are compared after the streams are closed.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <time.h>

#include "core/vlibc_err.h"
#include "core/vlibc_proc.h"
#include "proc_test_util.h"

using namespace proctest;

namespace {

const char *kOutErr = "echo out; echo err >&2";

// Reads until fread returns 0, so it blocks until the last holder of the pipe's write end has
// closed it.
std::string ReadAll(FILE *stream)
{
    std::string text;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), stream)) > 0) {
        text.append(buf, n);
    }
    return text;
}

struct ModeCase {
    const char *mode;
    const char *captured;
};

} // namespace

TEST(Popen, CapturesTheStreamsOfTheMode)
{
    // E switches to the error output and may stand before or after r, B takes both streams, and e
    // changes nothing in what is captured. With B the order is fixed, since the shell runs the two
    // echoes one after the other into the same pipe.
    const ModeCase cases[] = {
        {"r", "out\n"}, {"rE", "err\n"}, {"Er", "err\n"}, {"rB", "out\nerr\n"}, {"re", "out\n"},
    };
    LeakCheck leaks;
    for (const ModeCase &c : cases) {
        FILE *stream = VLIBCPopen("/bin/sh", c.mode, "-c", kOutErr, nullptr);
        ASSERT_NE(stream, nullptr) << c.mode;
        EXPECT_EQ(ReadAll(stream), c.captured) << c.mode;
        EXPECT_EQ(VLIBCPclose(stream), 0) << c.mode;
    }
}

TEST(Popen, RefusesBadModesAndArguments)
{
    // A mode needs exactly one direction: "rw" and "wr" name two, "B" and "" none, and "rx" adds
    // an unknown letter.
    const char *bad[] = {"rw", "", "x", "rx", "B", "wr"};
    LeakCheck leaks;
    for (const char *mode : bad) {
        VLIBC_ERR_SET(0);
        EXPECT_EQ(VLIBCPopen("/bin/true", mode, nullptr), nullptr) << mode;
        EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PARAM) << mode;
    }
    char *argv[] = {const_cast<char *>("true"), nullptr};
    VLIBC_ERR_SET(0);
    EXPECT_EQ(VLIBCPopenArgv(nullptr, "r", argv), nullptr);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PARAM);
    VLIBC_ERR_SET(0);
    EXPECT_EQ(VLIBCPopenArgv("/bin/true", "r", nullptr), nullptr);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PARAM);
    VLIBC_ERR_SET(0);
    EXPECT_EQ(VLIBCPclose(nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PARAM);
}

TEST(Popen, PcloseReturnsTheRawStatusOnce)
{
    LeakCheck leaks;
    FILE *stream = VLIBCPopen("/bin/sh", "r", "-c", "exit 2", nullptr);
    ASSERT_NE(stream, nullptr);
    // The exit code sits in the second byte of a wait status: 2 << 8 is 512.
    EXPECT_EQ(VLIBCPclose(stream), 512);
    VLIBC_ERR_SET(0);
    // After the first close the stream is no longer known, so it is refused with the same code as
    // the foreign stream below.
    EXPECT_EQ(VLIBCPclose(stream), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PCLOSE);

    stream = VLIBCPopen("/bin/sh", "r", "-c", "kill -9 $$", nullptr);
    ASSERT_NE(stream, nullptr);
    int status = VLIBCPclose(stream);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == 9);

    // A program that cannot be executed: end of file, then exit code 127.
    stream = VLIBCPopen("/nonexistent/program", "r", nullptr);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(ReadAll(stream), "");
    EXPECT_EQ(VLIBCPclose(stream), 127 << 8);

    // A stream that is not ours.
    FILE *other = fopen("/dev/null", "r");
    VLIBC_ERR_SET(0);
    EXPECT_EQ(VLIBCPclose(other), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PCLOSE);
    // The refusal has left the stream open, so closing it remains the caller's part.
    fclose(other);
}

TEST(Popen, WriteModeFeedsStandardInput)
{
    TempDir dir;
    std::string out = dir / "out";
    LeakCheck leaks;
    FILE *stream = VLIBCPopen("/bin/sh", "w", "-c", ("cat > " + out).c_str(), nullptr);
    ASSERT_NE(stream, nullptr);
    fputs("line one\nline two\n", stream);
    // Closing has to flush the text and shut the pipe before it waits, because cat ends only at
    // end of file. The output file is complete once the status is back.
    EXPECT_EQ(VLIBCPclose(stream), 0);
    EXPECT_EQ(ReadFile(out), "line one\nline two\n");
}

TEST(Popen, ChildHoldsNoOtherPipe)
{
    LeakCheck leaks;
    FILE *first = VLIBCPopen("/bin/sh", "r", "-c", "echo a", nullptr);
    ASSERT_NE(first, nullptr);
    // Started while the first pipe is open: if the sleeper held its write end, reading the first
    // stream would last until the sleep is over.
    FILE *second = VLIBCPopen("/bin/sleep", "r", "5", nullptr);
    ASSERT_NE(second, nullptr);
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    EXPECT_EQ(ReadAll(first), "a\n");
    clock_gettime(CLOCK_MONOTONIC, &end);
    // Whole seconds can differ by 1 after a few milliseconds, so the limit is 2, still well below
    // the 5 of the sleeper.
    EXPECT_LT(end.tv_sec - start.tv_sec, 2) << "the second child holds the first pipe";
    EXPECT_EQ(VLIBCPclose(first), 0);
    // The sleeper is now our only child.
    for (pid_t pid : ChildPids()) {
        kill(pid, SIGKILL);
    }
    // Without the kill this would wait for the rest of the sleep.
    int status = VLIBCPclose(second);
    EXPECT_TRUE(WIFSIGNALED(status));
}

TEST(Popen, ParentEndIsInheritableUnlessAsked)
{
    LeakCheck leaks;
    FILE *plain = VLIBCPopen("/bin/true", "r", nullptr);
    FILE *kept = VLIBCPopen("/bin/true", "re", nullptr);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(fcntl(fileno(plain), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(fcntl(fileno(kept), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(VLIBCPclose(plain), 0);
    EXPECT_EQ(VLIBCPclose(kept), 0);
}
