// The test kit's isolation of a child (tests/support/isolation.h): how a case
// ends where the child cannot be set apart, and what a child's failure marks.
// Each check runs in a child of gtest's own (EXPECT_EXIT), since the case it
// stands for fails or skips there.
#include <gtest/gtest.h>

#include <unistd.h>

#include "tests/support/isolation.h"

namespace {

// Without root the case skips, naming the need, and its body goes no further
// than the isolated call; a child left in the machine's namespaces still runs.
TEST(Isolation, WithoutRootTheCaseSkipsThereNamingTheNeed)
{
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0) {
                _exit(3);
            }
            if (!vemotest::PassesIsolated({.mounts = false}, [] { EXPECT_NE(getpid(), 0); })) {
                _exit(4);
            }
            try {
                vemotest::PassesIsolated({.tmpfs = {{"/tmp"}}}, [] {});
            } catch (const ::testing::AssertionException &) {
                const ::testing::TestResult *pResult =
                    ::testing::UnitTest::GetInstance()->current_test_info()->result();
                fprintf(stderr, "%s\n",
                        pResult->GetTestPartResult(pResult->total_part_count() - 1).message());
                _exit(::testing::Test::IsSkipped() ? 0 : 2);
            }
            _exit(1);
        },
        ::testing::ExitedWithCode(0), "needs root \\(runs as uid [0-9]+\\)");
}

// A failed round of a loop of isolated bodies marks only itself: each child
// inherits the case's record so far, and judges only what its own body adds.
// The rounds that passed are the bits of the exit code.
TEST(Isolation, AFailedRoundMarksOnlyItself)
{
    ASSERT_TRUE(vemotest::PassesIsolated({}, [] {})); // skips here without root
    EXPECT_EXIT(
        {
            int passed = 0;
            for (int round = 0; round < 3; ++round) {
                bool ok = vemotest::PassesIsolated({}, [round] { EXPECT_NE(round, 1); });
                EXPECT_TRUE(ok) << "round " << round;
                passed |= ok ? 1 << round : 0;
            }
            _exit(passed);
        },
        ::testing::ExitedWithCode(0b101), "");
}

} // namespace
