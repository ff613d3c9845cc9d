/*
 * Checks that the recorded error code, file name and line belong to one thread: a new thread
 * starts with nothing, and a later failure replaces an earlier one.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/vlibc_err.h"

TEST(ErrState, FreshThreadReadsNothingAndLaterFailuresOverwrite)
{
    std::thread([] {
        EXPECT_EQ(VLIBCErrGet(), 0);
        EXPECT_EQ(VLIBCErrGetFile(), nullptr);
        EXPECT_EQ(VLIBCErrGetLine(), 0);
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        // The second failure is set one line below this one, hence line + 1.
        int line = __LINE__;
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        EXPECT_EQ(VLIBCErrGet(), 0x0900);
        EXPECT_STREQ(VLIBCErrGetFile(), "err_state_test.cc");
        EXPECT_EQ(VLIBCErrGetLine(), line + 1);
    }).join();
}

TEST(ErrState, ThreadsDoNotSeeEachOthersFailures)
{
    VLIBC_ERR_SET(VLIBC_ERR_READ);
    std::thread([] { EXPECT_EQ(VLIBCErrGet(), 0); }).join();
    EXPECT_EQ(VLIBCErrGet(), 0x0A00);
}
