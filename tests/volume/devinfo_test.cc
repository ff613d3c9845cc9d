// The device's serial numbers, in a child with its own mount namespace and
// tmpfs over /proc/sys/kernel (the kernel's serial settings) and /tmp (the
// chassis file, the pair's markers and its configuration copy).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string.h>

#include <string>

#include "core/vlibc_err.h"
#include "tests/support/files.h"
#include "tests/support/host_needs.h"
#include "tests/support/isolation.h"
#include "volume/vemo_devinfo.h"

using vemotest::WriteFile;

namespace {

// Both file systems start empty in every child. Without any marker in /tmp there is neither a pair
// nor a dual head, and a case writes just the files it needs.
const vemotest::Isolation kApart = {.tmpfs = {{"/proc/sys/kernel"}, {"/tmp"}}};

// Twenty characters, so the buffer needs 21 bytes with the terminator. The first two rows of the
// size table rest on that length.
const char kSerial20[] = "ABCDEFGHIJKLMNOPQRST";

struct SerialCase {
    const char *name;
    std::string file;   // what "vemo_serial" holds, "" for no file
    // Passed on as the size; the real buffer has 64 bytes, more than any row claims.
    int size;           // the caller's buffer
    int result;         // VEMODevInfoGetKernelSerial's result
    std::string serial; // the buffer after it
    int error;          // the error code after it, 0 when not set
};

// A result of 0 does not mean that a serial arrived. Twenty characters into 20 bytes give 0 with
// an emptied buffer and a parameter error, and an empty file gives 0 with no error. Forty
// characters into 36 bytes are cut to the first 35 without an error. When the result is -1 the
// buffer keeps its old text.
TEST(DevInfoSerial, KernelSerialIntoBuffersOfEachSize)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    const std::string s40 = "0123456789012345678901234567890123456789";
    const SerialCase cases[] = {
        {"fits", std::string(kSerial20) + "\n", 21, 0, kSerial20, 0},
        {"one byte short", std::string(kSerial20) + "\n", 20, 0, "", VLIBC_ERR_PARAM},
        {"first 35 of 40", s40 + "\n", 36, 0, s40.substr(0, 35), 0},
        {"no newline", "SN1", 36, 0, "SN1", 0},
        {"empty file", "", 36, 0, "", 0},
        {"no file", "", 36, -1, "sentinel", 0},
        {"size 0", "SN1\n", 0, -1, "sentinel", VLIBC_ERR_PARAM},
    };
    for (const SerialCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(vemotest::PassesIsolated(kApart, [&] {
            // The row's name decides whether the file is made. The empty file row therefore still
            // writes one, though its text is the same as that of the row without a file.
            if (c.name != std::string("no file")) {
                ASSERT_TRUE(WriteFile(VEMO_DEVINFO_KERNEL_SERIAL, c.file));
            }
            char buf[64];
            snprintf(buf, sizeof(buf), "sentinel");
            // The error code outlasts a call, so it is cleared first. Otherwise an older code
            // could pass for one set by the call under test.
            VLIBCErrSet(0, "", 0);
            EXPECT_EQ(c.result, VEMODevInfoGetKernelSerial(buf, c.size));
            EXPECT_EQ(c.serial, std::string(buf, strnlen(buf, sizeof(buf))));
            // Singles out the row that is one byte short. All 20 bytes must be zero, so no tail of
            // the old text remains behind the first terminator.
            if (c.size == 20) {
                EXPECT_EQ(std::string(20, '\0'), std::string(buf, 20));
            }
            EXPECT_EQ(c.error, VLIBCErrGet());
        }));
    }
}

// The two kernel files hold different texts, so an answer shows which one was read. The functions
// for the kernel's serials and those that first consider the pair must agree here, as no marker
// exists.
TEST(DevInfoSerial, CustomSerialAndModes)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    EXPECT_TRUE(vemotest::PassesIsolated(kApart, [] {
        ASSERT_TRUE(WriteFile(VEMO_DEVINFO_KERNEL_SERIAL, "FACTORY\n"));
        ASSERT_TRUE(WriteFile(VEMO_DEVINFO_KERNEL_CUSTOM_SERIAL, "CUSTOM\n"));
        char buf[36] = {0};
        EXPECT_EQ(0, VEMODevInfoGetKernelCustomSerial(buf, sizeof(buf)));
        EXPECT_STREQ("CUSTOM", buf);
        // A third argument of 2 and a null buffer are both refused with -1.
        EXPECT_EQ(-1, VEMODevInfoSerialRead(buf, sizeof(buf), 2));
        EXPECT_EQ(-1, VEMODevInfoSerialRead(nullptr, 36, 0));
        // Neither the pair nor a dual head: the kernel's.
        EXPECT_EQ(0, VEMODevInfoGetSerialNumber(buf, sizeof(buf)));
        EXPECT_STREQ("FACTORY", buf);
        EXPECT_EQ(0, VEMODevInfoGetCustomSerialNumber(buf, sizeof(buf)));
        EXPECT_STREQ("CUSTOM", buf);
    }));
}

TEST(DevInfoSerial, PairAndDualHead)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    // A running pair answers its own serial.
    EXPECT_TRUE(vemotest::PassesIsolated(kApart, [] {
        ASSERT_TRUE(WriteFile(VEMO_DEVINFO_KERNEL_SERIAL, "FACTORY\n"));
        ASSERT_TRUE(WriteFile("/tmp/.ha.running", ""));
        // No custom serial is written to the kernel's settings, so "PAIRCUSTOM" can come from this
        // file alone. The factory serial does exist and must lose to the pair's.
        ASSERT_TRUE(WriteFile("/tmp/.ha.conf", "ha_sn=\"PAIRSN\"\nha_sn_custom=\"PAIRCUSTOM\"\n"));
        char buf[36] = {0};
        EXPECT_EQ(0, VEMODevInfoGetSerialNumber(buf, sizeof(buf)));
        EXPECT_STREQ("PAIRSN", buf);
        EXPECT_EQ(0, VEMODevInfoGetCustomSerialNumber(buf, sizeof(buf)));
        EXPECT_STREQ("PAIRCUSTOM", buf);
    }));
    // A dual-head system without the pair has none; the buffer stays.
    EXPECT_TRUE(vemotest::PassesIsolated(kApart, [] {
        // The kernel's serial is there to be read, which shows that the refusal comes from the
        // dual-head marker and not from an absent file.
        ASSERT_TRUE(WriteFile(VEMO_DEVINFO_KERNEL_SERIAL, "FACTORY\n"));
        ASSERT_TRUE(WriteFile("/tmp/.ha.not.running", ""));
        ASSERT_TRUE(WriteFile("/tmp/.dualhead", ""));
        char buf[36] = "untouched";
        EXPECT_EQ(-1, VEMODevInfoGetSerialNumber(buf, sizeof(buf)));
        EXPECT_STREQ("untouched", buf);
        EXPECT_EQ(-1, VEMODevInfoGetCustomSerialNumber(buf, sizeof(buf)));
        EXPECT_STREQ("untouched", buf);
    }));
}

// The chassis serial is the first line without surrounding blanks, quotes or carriage return. A
// size of 4 leaves room for three characters, so "CH-123456" becomes "CH-". Unlike the kernel's
// serial, an empty file is a failure, with a read error where an absent file gives an open error.
TEST(DevInfoSerial, ChassisSerial)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    struct Case {
        const char *file; // nullptr: no file
        int size;
        int result;
        const char *serial;
        int error;
    };
    const Case cases[] = {
        {"  \"CH-123\"  \n", 36, 0, "CH-123", 0}, {"\tCH-9\r\nsecond line\n", 36, 0, "CH-9", 0},
        {"CH-123456\n", 4, 0, "CH-", 0},          {nullptr, 36, -1, "sentinel", VLIBC_ERR_OPEN},
        {"", 36, -1, "sentinel", VLIBC_ERR_READ},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file != nullptr ? c.file : "(no file)");
        EXPECT_TRUE(vemotest::PassesIsolated(kApart, [&] {
            if (c.file != nullptr) {
                ASSERT_TRUE(WriteFile(VEMO_DEVINFO_CHASSIS_SERIAL, c.file));
            }
            char buf[36] = "sentinel";
            VLIBCErrSet(0, "", 0);
            EXPECT_EQ(c.result, VEMOChassisSerialGet(buf, c.size));
            EXPECT_STREQ(c.serial, buf);
            EXPECT_EQ(c.error, VLIBCErrGet());
        }));
    }
    // Any user may write /tmp: a file she planted names no chassis.
    EXPECT_TRUE(vemotest::PassesIsolated(kApart, [] {
        ASSERT_TRUE(WriteFile(VEMO_DEVINFO_CHASSIS_SERIAL, "CH-HERS\n"));
        // The file was made by root, as the test runs as root. Giving it to another user is the
        // one thing that sets it apart from a good file, and the caller gets the same error as for
        // no file.
        ASSERT_EQ(chown(VEMO_DEVINFO_CHASSIS_SERIAL, 1234, 1234), 0);
        char buf[36] = "sentinel";
        VLIBCErrSet(0, "", 0);
        EXPECT_EQ(-1, VEMOChassisSerialGet(buf, sizeof(buf)));
        EXPECT_STREQ("sentinel", buf);
        EXPECT_EQ(VLIBC_ERR_OPEN, VLIBCErrGet());
    }));
}

// Runs without isolation or root, so the last two checks depend on the machine under test. A size
// of 0 is refused as a parameter error; with a usable size the call goes on and fails to open its
// source.
TEST(DevInfoSerial, VirtualEdition)
{
    EXPECT_EQ(0, VEMOIsCVXR());
    char buf[36] = {0};
    VLIBCErrSet(0, "", 0);
    EXPECT_EQ(-1, VEMOCVXRGetSerialNumber(buf, 0));
    EXPECT_EQ(VLIBC_ERR_PARAM, VLIBCErrGet());
    // This machine has no virtual-edition serial.
    EXPECT_EQ(-1, VEMOCVXRGetSerialNumber(buf, sizeof(buf)));
    EXPECT_EQ(VLIBC_ERR_OPEN, VLIBCErrGet());
}

} // namespace
