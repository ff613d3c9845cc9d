// The board microcontroller: control codes over the board device and over
// the second serial port (a pty bound on "/dev/ttyS1"), and the power-on
// schedule turned into UTC, in a fake root whose board device is a
// recorder.
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <time.h>

#include <string>

#include "core/vlibc_err.h"
#include "external/vemo_external.h"
#include "tests/support/board_root.h"
#include "tests/support/host_needs.h"

using vemotest::BoardRecorder;
using vemotest::BoardRoot;
using vemotest::InBoardIsolation;
using vemotest::TempDir;

namespace {

// Runs `body` in a fake root with the recorder installed.
void InBoardRoot(bool uart2, const std::function<void(BoardRoot &, BoardRecorder &, int)> &body)
{
    // Declared outside the isolated body, the directory outlives the root built in it.
    TempDir dir;
    InBoardIsolation([&] {
        BoardRoot root(dir.path());
        root.Setup();
        int master = -1;
        if (uart2) {
            master = root.AddSerialPort();
            // Before Enter() the root's files are reached through the directory's own path;
            // afterwards the bodies use plain paths such as /tmp. The port and this setting
            // therefore have to be in place before the root is entered. Without uart2 neither
            // exists, and the body gets -1 as its master.
            vemotest::WriteFile(dir.path() + "/etc.defaults/vemoinfo.conf",
                                "supportuart2=\"yes\"\n");
        }
        root.Enter();
        BoardRecorder recorder;
        recorder.Install();
        body(root, recorder, master);
    });
}

// Collects what was written to the other end of the pty. There is no end mark to wait for, so 200
// ms of silence counts as the end; an empty result therefore costs that long. A failed or zero
// read also ends the loop and keeps the text gathered so far.
std::string ReadAll(int master)
{
    std::string text;
    pollfd p = {master, POLLIN, 0};
    while (poll(&p, 1, 200) > 0) {
        char buf[64];
        const ssize_t n = read(master, buf, sizeof(buf));
        if (n <= 0) {
            break;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

// One schedule entry before and after conversion. The initialisers give minute, hour and a weekday
// mask in which bit 0 is Sunday and bit 6 Saturday.
struct ScheduleCase {
    const char *tz;
    VEMO_POWER_ON_ENTRY local;
    VEMO_POWER_ON_ENTRY utc;
};

TEST(BoardSchedule, EntriesReachTheBoardInUtc)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    // In a POSIX TZ string the sign counts westward, so UTC-8 lies east of UTC and its hours are
    // subtracted. EST5 adds 5: Saturday 22:00 becomes 27:00, which is Sunday 03:00, and the mask
    // wraps from 0x40 to 0x01. The IST row wraps the other way, from 0x01 to 0x40. In the last row
    // daylight time makes the offset 4 hours, hence 02:00 and not 03:00.
    const ScheduleCase cases[] = {
        {"UTC-8", {30, 8, 0x02}, {30, 0, 0x02}},              // Monday 08:30, 8 hours east
        {"UTC-8", {30, 7, 0x02}, {30, 23, 0x01}},             // Monday 07:30: Sunday 23:30
        {"EST5", {0, 22, 0x40}, {0, 3, 0x01}},                // Saturday 22:00: Sunday 03:00
        {"IST-5:30", {10, 0, 0x01}, {40, 18, 0x40}},          // Sunday 00:10: Saturday 18:40
        {"UTC-8", {0, 2, 0x7F}, {0, 18, 0x7F}},               // every day stays every day
        {"EST5EDT,0/0,J365/25", {0, 22, 0x40}, {0, 2, 0x01}}, // daylight time all year
    };
    for (const ScheduleCase &c : cases) {
        SCOPED_TRACE(c.tz);
        InBoardRoot(false, [&](BoardRoot &, BoardRecorder &recorder, int) {
            setenv("TZ", c.tz, 1);
            VEMO_AUTO_POWER_ON schedule = {};
            schedule.num = 1;
            schedule.enabled = 1;
            schedule.entries[0] = c.local;
            // A failed ASSERT returns from this lambda only, so the checks after it can rely on
            // the recorded calls it tested.
            ASSERT_EQ(0, VEMOExternalAutoPowerOnHWSet(&schedule));
            ASSERT_EQ(2u, recorder.calls.size());
            ASSERT_EQ(VEMO_BIOS_IOCTL_AUTO_POWER_ON, recorder.calls[0].request);
            VEMO_AUTO_POWER_ON sent;
            // The size is compared first, because the memcpy below reads a whole record out of the
            // recorded bytes.
            ASSERT_EQ(sizeof(sent), recorder.calls[0].bytes.size());
            memcpy(&sent, recorder.calls[0].bytes.data(), sizeof(sent));
            EXPECT_EQ(1, sent.num);
            EXPECT_EQ(1, sent.enabled);
            EXPECT_EQ(c.utc.minute, sent.entries[0].minute);
            EXPECT_EQ(c.utc.hour, sent.entries[0].hour);
            EXPECT_EQ(c.utc.weekdays, sent.entries[0].weekdays);
            VEMO_HW_CONTROL_REQUEST follow;
            memcpy(&follow, recorder.calls[1].bytes.data(), sizeof(follow));
            EXPECT_EQ(VEMO_BIOS_IOCTL_HW_CONTROL, recorder.calls[1].request);
            // The record alone is not the whole exchange: a control code follows it, 0x5700 for an
            // enabled schedule and 0x5701 for a disabled one, with no data.
            EXPECT_EQ(0x5700, follow.code);
            EXPECT_EQ(0, follow.length);
        });
    }
}

TEST(BoardSchedule, DisabledRecordGoesAsItStandsThenTheOffCode)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InBoardRoot(false, [](BoardRoot &, BoardRecorder &recorder, int) {
        setenv("TZ", "UTC-8", 1);
        VEMO_AUTO_POWER_ON schedule;
        // The pattern fills the entries with 0xA5, which is 165 and no valid minute or hour, so
        // the record can only match if the entries are passed on without conversion. The zone
        // above is 8 hours off UTC for the same reason: with UTC a conversion would change
        // nothing.
        memset(&schedule, 0xA5, sizeof(schedule));
        schedule.num = 3;
        schedule.enabled = 0;
        ASSERT_EQ(0, VEMOExternalAutoPowerOnHWSet(&schedule));
        ASSERT_EQ(2u, recorder.calls.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(&schedule), sizeof(schedule)),
                  recorder.calls[0].bytes);
        VEMO_HW_CONTROL_REQUEST follow;
        memcpy(&follow, recorder.calls[1].bytes.data(), sizeof(follow));
        EXPECT_EQ(0x5701, follow.code);
    });
}

TEST(BoardSchedule, RefusalsTouchNoBoard)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InBoardRoot(false, [](BoardRoot &root, BoardRecorder &recorder, int) {
        EXPECT_EQ(-1, VEMOExternalAutoPowerOnHWSet(nullptr));
        VEMO_AUTO_POWER_ON schedule = {};
        schedule.enabled = 1;
        // One more than the limit; the log line below shows the number as 101. The count is
        // checked before the board is touched, so neither this call nor the null one leaves a
        // record.
        schedule.num = VEMO_POWER_ON_MAX + 1;
        EXPECT_EQ(-1, VEMOExternalAutoPowerOnHWSet(&schedule));
        EXPECT_EQ(0x0D00, VLIBCErrGet());
        EXPECT_TRUE(recorder.calls.empty());
        EXPECT_NE(std::string::npos, root.Log().find("too many power on schedules: 101"));
        // The board refusing the record: -1 and no follow-up code.
        recorder.answer = [](unsigned long, void *) {
            errno = ENOTTY;
            return -1;
        };
        // The count is valid again, so this time the failure comes from the recorder's answer. One
        // recorded call means that the follow-up code is not sent after a refused record.
        schedule.num = 1;
        EXPECT_EQ(-1, VEMOExternalAutoPowerOnHWSet(&schedule));
        EXPECT_EQ(1u, recorder.calls.size());
    });
}

TEST(BoardControl, BoardRequestCarriesCodeLengthAndData)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InBoardRoot(false, [](BoardRoot &, BoardRecorder &recorder, int) {
        recorder.answer = [](unsigned long, void *) { return 7; };
        EXPECT_EQ(7, VEMOExternalHWControl(0x4002, 3, "abc", 1));
        ASSERT_EQ(1u, recorder.calls.size());
        EXPECT_EQ(VEMO_BIOS_IOCTL_HW_CONTROL, recorder.calls[0].request);
        // The request is 144 bytes: the code at offset 0, the length at offset 8, and 128 bytes of
        // data from offset 16. Both numbers are little-endian, so 0x4002 starts with 02 40. The
        // count of 19 is needed because the literal holds zero bytes, at which a plain C string
        // would end.
        std::string expected("\x02\x40\0\0\0\0\0\0\x03\0\0\0\0\0\0\0abc", 19);
        expected.resize(144, '\0');
        EXPECT_EQ(expected, recorder.calls[0].bytes);
        // 200 bytes of data: 127 reach the board, the last byte stays zero.
        recorder.calls.clear();
        const std::string data(200, 'x');
        VEMOExternalHWControl(0x5100, 200, data.data(), 2);
        EXPECT_EQ(std::string(127, 'x') + '\0', recorder.calls[0].bytes.substr(16));
        recorder.answer = [](unsigned long, void *) {
            errno = ENOTTY;
            return -1;
        };
        // Null data is accepted with length 0, so this -1 is the board's own answer and not an
        // argument check.
        EXPECT_EQ(-1, VEMOExternalHWControl(0x4002, 0, nullptr, 1));
    });
}

TEST(BoardControl, ArgumentChecksSendNothing)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InBoardRoot(false, [](BoardRoot &root, BoardRecorder &recorder, int) {
        vemotest::WriteFile("/tmp/hwexternalctl_dbg", "");
        // Types 0, 9 and 100 are refused, and so is null data with a length above 0. Type 0 gets a
        // log line of its own, without the word "failed".
        EXPECT_EQ(-1, VEMOExternalHWControl(0x4002, 0, nullptr, 0));
        EXPECT_EQ(-1, VEMOExternalHWControl(0x4002, 0, nullptr, 9));
        EXPECT_EQ(-1, VEMOExternalHWControl(0x4002, 0, nullptr, 100));
        EXPECT_EQ(-1, VEMOExternalHWControl(0x4002, 2, nullptr, 1));
        // This call returns 0 although nothing is sent, so a result of 0 does not prove that the
        // board was reached.
        EXPECT_EQ(0, VEMOExternalHWControl(0x4002, -1, "x", 104));
        EXPECT_TRUE(recorder.calls.empty());
        const std::string log = root.Log();
        EXPECT_NE(std::string::npos, log.find("CheckControlType, type=0\n"));
        EXPECT_NE(std::string::npos, log.find("CheckControlType failed, type=9\n"));
        EXPECT_NE(std::string::npos, log.find("CheckControlType failed, type=100\n"));
    });
}

TEST(BoardControl, SerialPortCommandsAndPauses)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    struct Case {
        int code;
        std::string sent;
        unsigned long pauseUs;
    };
    // Several codes share one command; 0x5200, 0x0812 and 0x1005 each send "8". The row for 0x1234
    // expects a single zero byte, built with a count because the literal "\0" would convert to an
    // empty string.
    const Case cases[] = {
        {0x5302, "2", 600000}, {0x5301, "3", 1200000},
        {0x5205, "LA1", 0},    {0x1234, std::string(1, '\0'), 0},
        {0x5200, "8", 0},      {0x0812, "8", 0},
        {0x1005, "8", 0},      {0x5202, ";", 0},
        {0x1105, ";", 0},      {0x5101, "@", 0},
        {0x5701, "r", 0},
    };
    InBoardRoot(true, [&](BoardRoot &, BoardRecorder &recorder, int master) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.code);
            recorder.sleeps.clear();
            EXPECT_EQ(0, VEMOExternalHWControl(c.code, 3, "abc", 1));
            // The three data bytes "abc" are passed in but must not appear on the line. Reading
            // until silence also empties the pty, so the next case starts clean.
            EXPECT_EQ(c.sent, ReadAll(master));
            if (c.pauseUs != 0) {
                EXPECT_EQ(std::vector<unsigned long>{c.pauseUs}, recorder.sleeps);
            } else {
                EXPECT_TRUE(recorder.sleeps.empty());
            }
        }
        // A bad control type sends nothing on the line either.
        EXPECT_EQ(-1, VEMOExternalHWControl(0x5400, 0, nullptr, 0));
        EXPECT_EQ(-1, VEMOExternalHWControl(0x5400, 0, nullptr, 9));
        EXPECT_EQ("", ReadAll(master));
        EXPECT_TRUE(recorder.calls.empty()); // nothing went to the board device
    });
}

TEST(BoardControl, SerialPortPauseIsReal)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InBoardRoot(true, [](BoardRoot &, BoardRecorder &recorder, int master) {
        // Here the pause is really slept instead of only being recorded, so that the clock can
        // measure it.
        recorder.realSleep = true;
        timespec start;
        timespec end;
        clock_gettime(CLOCK_MONOTONIC, &start);
        EXPECT_EQ(0, VEMOExternalHWControl(0x5302, 0, nullptr, 1));
        clock_gettime(CLOCK_MONOTONIC, &end);
        EXPECT_EQ("2", ReadAll(master));
        // The nanosecond difference may be negative, which the sum allows for: from 1.9 s to 2.5 s
        // it is 1 - 0.4 = 0.6. Only a lower bound is checked, as a busy host can make the call
        // longer. The 200 ms wait in ReadAll() falls after the second clock reading and is not
        // counted.
        const double seconds = (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
        EXPECT_GE(seconds, 0.6);
    });
}

// A line without carrier would hold a blocking open for ever: the port is
// opened without blocking and set to blocking again for the command.
TEST(BoardControl, SerialPortOpenDoesNotWaitForCarrier)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    TempDir dir;
    InBoardIsolation([&] {
        BoardRoot root(dir.path());
        root.Setup();
        root.AddFuseHost("/line", "", "3xxx");
        // A bind mount needs an existing target, so an empty file is put where the port is
        // expected and the FUSE tty is mounted over it.
        vemotest::WriteFile(dir.path() + "/dev/ttyS1", "");
        ASSERT_EQ(0, mount((dir.path() + "/line/tty").c_str(), (dir.path() + "/dev/ttyS1").c_str(),
                           nullptr, MS_BIND, nullptr));
        vemotest::WriteFile(dir.path() + "/etc.defaults/vemoinfo.conf", "supportuart2=\"yes\"\n");
        root.Enter();
        BoardRecorder recorder;
        recorder.Install();
        EXPECT_EQ(0, VEMOExternalHWControl(0x5205, 0, nullptr, 1));
        EXPECT_EQ("open nonblock=1\ntty nonblock=0 LA1\n", vemotest::ReadFile("/fuse/line/log"));
        // A lazy unmount detaches the port even if something still holds it open.
        umount2("/dev/ttyS1", MNT_DETACH);
    });
}

TEST(BoardControl, SerialPortMissing)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    TempDir dir;
    InBoardIsolation([&] {
        BoardRoot root(dir.path());
        root.Setup();
        // The value is accepted without quotes too: the error below comes from opening the port,
        // which this root does not have, so the call did choose the serial path.
        vemotest::WriteFile(dir.path() + "/etc.defaults/vemoinfo.conf", "supportuart2=yes\n");
        root.Enter();
        EXPECT_EQ(-1, VEMOExternalHWControl(0x5400, 0, nullptr, 1));
        EXPECT_NE(std::string::npos,
                  root.Log().find("open uart2 error, error=(2)No such file or directory"));
    });
}

} // namespace
