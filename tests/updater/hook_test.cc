/*
 * Runs small hook tables through the updater's hook walker and judges each run by the returned
 * code, the letters its actions left in a trace file and the captured log. An action runs in a
 * forked child, so a variable it sets is lost, while a write to the inherited descriptor survives.
 * The last tests cover the pipe reader, the formatter and the sed expression builder.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "tests/support/files.h"
#include "tests/updater/log_capture.h"
#include "updater/updater_hook.h"
#include "updater/updater_hook_pre_lib.h"

namespace {

using vemotest::ReadFile;
using vemotest::TempDirTest;

// The actions append their letter to this file, so the test sees which ran
// and in what order although each runs in a child.
int g_traceFd = -1;
int g_touched = 0;

int Trace(char letter, int result)
{
    if (write(g_traceFd, &letter, 1) != 1) {
        return 99;
    }
    return result;
}

int OkA() { return Trace('a', 0); }
int SoftFailB() { return Trace('b', 7); }
int OkC() { return Trace('c', 0); }
// An exit status keeps the low 8 bits, so the walker sees this -1 as 255.
int HardFailD() { return Trace('d', -1); }
int OkE() { return Trace('e', 0); }
int Crash()
{
    Trace('s', 0);
    // The default action, also under a sanitizer that would catch it.
    signal(SIGSEGV, SIG_DFL);
    raise(SIGSEGV);
    return 0;
}
int Touch()
{
    g_touched = 1;
    return Trace('t', 0);
}

class HookRunner : public TempDirTest {
  protected:
    void SetUp() override
    {
        // Appending also matters after a truncation: the next letter lands at offset 0 and leaves
        // no gap.
        g_traceFd = open(Path("trace").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ASSERT_GE(g_traceFd, 0);
        LogCaptureClear();
    }
    void TearDown() override { close(g_traceFd); }
    std::string Trace() const { return ReadFile(Path("trace")); }
};

TEST_F(HookRunner, PreWalkPassesSoftFailuresAndStopsAtTheFirstHardOne)
{
    const HOOK_ENTRY table[] = {
        {0, OkA, UPDT_HOOK_HARD},       {0, SoftFailB, UPDT_HOOK_SOFT}, {0, OkC, UPDT_HOOK_HARD},
        {0, HardFailD, UPDT_HOOK_HARD}, {0, OkE, UPDT_HOOK_HARD},       {0, nullptr, 0},
    };
    // The soft 7 is passed over and 'c' still runs; the hard 255 ends the walk before 'e'.
    EXPECT_EQ(UPDTHookTableRun(table, 1, 0), 255);
    EXPECT_EQ(Trace(), "abcd");
    EXPECT_TRUE(LogCaptureHasSuffix("upgrade flow is interruptted by hard type pre-hook, err=255"));
}

TEST_F(HookRunner, ACrashedHardHookIsAFailure)
{
    const HOOK_ENTRY table[] = {
        {0, Crash, UPDT_HOOK_HARD},
        {0, OkE, UPDT_HOOK_HARD},
        {0, nullptr, 0},
    };
    // A death by signal is reported shell-style, as 128 plus the signal number.
    EXPECT_EQ(UPDTHookTableRun(table, 1, 0), 128 + SIGSEGV);
    EXPECT_EQ(Trace(), "s");
    EXPECT_TRUE(LogCaptureHasSuffix("failed to execute action: 0"));
}

TEST_F(HookRunner, PostWalkLogsEveryFailureAndAnswersZero)
{
    const HOOK_ENTRY table[] = {
        {30000, HardFailD, UPDT_HOOK_HARD},
        {0, Crash, UPDT_HOOK_HARD},
        {0, OkE, UPDT_HOOK_HARD},
        {0, nullptr, 0},
    };
    // The second argument 0 selects the post walk, where even hard failures stop nothing, so 'e'
    // still runs.
    EXPECT_EQ(UPDTHookTableRun(table, 0, 100), 0);
    EXPECT_EQ(Trace(), "dse");
    EXPECT_TRUE(LogCaptureHasSuffix("post-hook of version 30000 failed, err=255"));
    EXPECT_TRUE(LogCaptureHasSuffix("post-hook of version 0 failed, err=139"));
}

struct ApplyCase {
    unsigned build;
    unsigned installed;
    bool runs;
};

TEST_F(HookRunner, EntryAppliesUpToItsBuild)
{
    // An entry runs when its build is 0 or not below the installed one. The last two rows need an
    // unsigned comparison: as signed numbers 0x80000000 would be negative and both answers would
    // swap.
    const ApplyCase cases[] = {
        {0, 99999, true},
        {25000, 25000, true},
        {25000, 25001, false},
        {25000, 0, true},
        {23722, 23723, false},
        {0x80000000u, 0x7fffffffu, true},
        {0x7fffffffu, 0x80000000u, false},
    };
    for (const ApplyCase &c : cases) {
        // A single entry hands back the soft 7 unchanged, which tells a run from a skip, answered
        // 0.
        HOOK_ENTRY entry = {c.build, SoftFailB, UPDT_HOOK_SOFT};
        ASSERT_EQ(ftruncate(g_traceFd, 0), 0);
        EXPECT_EQ(UPDTHookEntryRun(&entry, c.installed), c.runs ? 7 : 0)
            << c.build << " " << c.installed;
        EXPECT_EQ(Trace(), c.runs ? "b" : "") << c.build << " " << c.installed;
    }
    EXPECT_EQ(UPDTHookEntryRun(nullptr, 0), -1);
    EXPECT_TRUE(LogCaptureHasSuffix("bad parameter"));
}

TEST_F(HookRunner, ActionRunsInAChildOfItsOwn)
{
    EXPECT_EQ(UPDTHookRunForked(Touch), 0);
    EXPECT_EQ(g_touched, 0);
    EXPECT_EQ(Trace(), "t");
}

TEST(HookHelpers, ReadPipeTakesAnyLength)
{
    for (size_t size : {0, 1, 1023, 1024, 1025, 2048, 5000}) {
        std::string text;
        for (size_t i = 0; i < size; i++) {
            text += static_cast<char>('a' + i % 26);
        }
        FILE *fp = tmpfile();
        ASSERT_NE(fp, nullptr);
        ASSERT_EQ(fwrite(text.data(), 1, text.size(), fp), text.size());
        rewind(fp);
        char *out = nullptr;
        size_t got = UPDTReadPipe(fp, &out);
        fclose(fp);
        ASSERT_NE(out, nullptr) << size;
        EXPECT_EQ(std::string(out), text) << size;
        // The count includes the terminating zero: 1024 bytes of text give 1025, an empty file
        // gives 1.
        EXPECT_EQ(got, strlen(out) + 1) << size;
        free(out);
    }
    // The output pointer has to be null on entry; a set one is refused and still belongs to the
    // caller.
    char *busy = strdup("x");
    FILE *fp = tmpfile();
    LogCaptureClear();
    EXPECT_EQ(UPDTReadPipe(fp, &busy), 0u);
    EXPECT_TRUE(LogCaptureHasSuffix("Bad parameters"));
    fclose(fp);
    free(busy);
}

TEST(HookHelpers, FormatStringFitsInto512Bytes)
{
    char buf[512];
    EXPECT_EQ(UPDTFormatString(buf, "%s", std::string(511, 'x').c_str()), 511);
    EXPECT_EQ(UPDTFormatString(buf, "%s", std::string(512, 'x').c_str()), -1);
    EXPECT_EQ(UPDTFormatString(buf, "API_REQ %8d--", 42), 18);
    EXPECT_STREQ(buf, "API_REQ       42--");
}

TEST(HookHelpers, SedExpressionDoublesBackslashesAndContinuesLines)
{
    char out[64];
    ASSERT_EQ(UPDTHASedInsertExpr("A B", "x\\y\nz", out, sizeof out), 0);
    // The backslash in x\y is doubled and the newline gets one in front, so sed keeps both in the
    // inserted text.
    EXPECT_STREQ(out, "/^[[:space:]]*\"A B\")/i\\\nx\\\\y\\\nz");
    char small[8];
    EXPECT_EQ(UPDTHASedInsertExpr("A B", "x", small, sizeof small), -1);
    // On overflow the buffer holds an empty string, not half an expression.
    EXPECT_STREQ(small, "");
}

} // namespace
