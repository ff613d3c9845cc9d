/*
 * Drives the updater's power-command swap, its power-off preparation and its reboot entry point
 * inside a prepared root, and checks the files, log lines, board calls and waits that result. The
 * setup helpers lay out the files first; whether /initrd exists decides between the installed
 * system and the installer ramdisk. ClockSet then replaces the clock and sleep functions with
 * doubles that share g_clockNow, g_sleeps and g_onSleep. It also clears the sleep hook, so a test
 * must install its own hook after calling it.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "external/vemo_external.h"
#include "mtd_fixture.h"
#include "tests/support/files.h"
#include "tests/support/host_needs.h"
#include "updater/updater_reboot.h"

namespace {

using namespace vemotest;

// Appends the path it was run as and its arguments to a log. Run as /sbin/poweroff without
// arguments it writes "/sbin/poweroff " with a trailing blank, which the reboot test compares
// exactly.
const char kOldReboot[] = "#!/bin/sh\necho \"$0 $*\" >> /tmp/power.log\n";
const char kUpdater[] = "updater program\n";

// The installed system's power commands in a writable /sbin, and the
// updater in the current folder.
void PowerCommandsSet(bool installed)
{
    // The tmpfs hides the programs already in the directory. The files below are written through
    // /sbin, which reaches this mount where /sbin is a link to /usr/sbin.
    ASSERT_EQ(mount("tmpfs", "/usr/sbin", "tmpfs", 0, "mode=0755"), 0);
    WriteFile("/sbin/reboot", kOldReboot, 0755);
    chmod("/sbin/reboot", 0755);
    // The link text is relative on purpose: a restored link reads "/sbin/reboot", so the tests can
    // tell a link that was made anew from one left alone.
    ASSERT_EQ(symlink("reboot", "/sbin/halt"), 0);
    ASSERT_EQ(symlink("reboot", "/sbin/poweroff"), 0);
    ASSERT_EQ(mkdir("/patch", 0755), 0);
    WriteFile("/patch/updater", kUpdater, 0755);
    // The replacement copies the updater from the current folder, so the working directory is part
    // of the setup.
    ASSERT_EQ(chdir("/patch"), 0);
    if (installed) {
        ASSERT_EQ(mkdir("/initrd", 0755), 0);
    }
    ASSERT_EQ(system("mkdir -p /var/run"), 0);
}

bool IsLinkTo(const char *path, const char *target)
{
    // readlink adds no terminating zero, so the string is built from the returned length. A
    // missing path or one that is no link gives -1 and hence false.
    char buf[256] = "";
    ssize_t n = readlink(path, buf, sizeof(buf) - 1);
    return n > 0 && std::string(buf, static_cast<size_t>(n)) == target;
}

bool IsPlainFile(const char *path)
{
    // lstat looks at the link itself; stat would follow halt to reboot and report a regular file
    // in both states.
    struct stat st;
    return lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}

TEST(PowerCommands, ReplaceThenRestoreInTheInstalledSystem)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InFlashRoot([](BoardRecorder &) {
        PowerCommandsSet(true);
        ASSERT_EQ(UPDTReplacePowerCommands(), 0);
        EXPECT_EQ(ReadFile("/sbin/reboot.bak"), kOldReboot);
        EXPECT_EQ(ReadFile("/sbin/reboot"), kUpdater);
        // Links to reboot would now start the updater, so halt and poweroff must have become files
        // of their own that hold the old script.
        for (const char *cmd : {"/sbin/halt", "/sbin/poweroff"}) {
            EXPECT_TRUE(IsPlainFile(cmd)) << cmd;
            EXPECT_EQ(ReadFile(cmd), kOldReboot) << cmd;
        }
        ASSERT_EQ(UPDTRestorePowerCommands(), 0);
        EXPECT_EQ(ReadFile("/sbin/reboot"), kOldReboot);
        EXPECT_FALSE(PathExists("/sbin/reboot.bak"));
        EXPECT_TRUE(IsLinkTo("/sbin/halt", "/sbin/reboot"));
        EXPECT_TRUE(IsLinkTo("/sbin/poweroff", "/sbin/reboot"));
    });
}

TEST(PowerCommands, InstallerRamdiskReplacesRebootAlone)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InFlashRoot([](BoardRecorder &) {
        PowerCommandsSet(false);
        ASSERT_EQ(UPDTReplacePowerCommands(), 0);
        EXPECT_EQ(ReadFile("/sbin/reboot"), kUpdater);
        // Here halt is still a link to reboot and therefore leads to the updater copy, unlike in
        // the installed system.
        EXPECT_TRUE(IsLinkTo("/sbin/halt", "reboot"));
        ASSERT_EQ(UPDTRestorePowerCommands(), 0);
        EXPECT_EQ(ReadFile("/sbin/reboot"), kOldReboot);
        EXPECT_TRUE(IsLinkTo("/sbin/poweroff", "reboot"));
    });
}

TEST(PowerCommands, FailuresStopAtTheStepThatFailed)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InFlashRoot([](BoardRecorder &) {
        // The three steps below share one state and depend on their order: no backup yet, then a
        // backup without a new reboot, then no reboot left to back up.
        PowerCommandsSet(true);
        // Restoring without a saved reboot changes nothing.
        EXPECT_EQ(UPDTRestorePowerCommands(), -1);
        EXPECT_TRUE(LogHas("backup file does not exist."));
        EXPECT_EQ(ReadFile("/sbin/reboot"), kOldReboot);
        EXPECT_TRUE(IsLinkTo("/sbin/halt", "reboot"));
        EXPECT_TRUE(IsLinkTo("/sbin/poweroff", "reboot"));
        // No updater in the current folder: cp's exit status.
        ASSERT_EQ(unlink("/patch/updater"), 0);
        LogCaptureClear();
        EXPECT_EQ(UPDTReplacePowerCommands(), 1);
        EXPECT_TRUE(LogHas("failed to create new reboot."));
        // The old reboot had already been moved aside when the copy failed, so the script now
        // exists just as reboot.bak.
        EXPECT_FALSE(PathExists("/sbin/reboot"));
        EXPECT_EQ(ReadFile("/sbin/reboot.bak"), kOldReboot);
        // Nothing to save any more.
        LogCaptureClear();
        EXPECT_EQ(UPDTReplacePowerCommands(), -1);
        EXPECT_TRUE(LogHas("failed to backup reboot binary."));
    });
}

// ---- Power-off preparation ----

time_t g_clockNow;
time_t TestClock() { return g_clockNow; }

// Runs inside TestSleep after the wait has been recorded, so g_sleeps.size() counts the wait in
// progress: 2 means during the second one.
std::function<void(unsigned long)> g_onSleep;
std::vector<unsigned long> g_sleeps;
// Returns at once instead of waiting. A process that should change during a wait must be changed
// by the hook.
void TestSleep(unsigned long us)
{
    g_sleeps.push_back(us);
    if (g_onSleep) {
        g_onSleep(us);
    }
}

// The prepared appliance: the local clock at `hms` (UTC), waits recorded.
void ClockSet(int hour, int minute, int second)
{
    setenv("TZ", "UTC", 1);
    // tzset makes the C library take up the new TZ, so that local time equals UTC and the given
    // hour comes back unchanged.
    tzset();
    // Day 20000 since the epoch starts at midnight UTC; 10:58:45 adds 39525 seconds to it.
    g_clockNow = 86400 * 20000 + hour * 3600 + minute * 60 + second;
    g_pfnUPDTClock = TestClock;
    g_vemoBoardIo.pfnSleepUs = TestSleep;
    g_sleeps.clear();
    // A hook from an earlier use may hold references to locals that are gone by now.
    g_onSleep = nullptr;
    WriteFile("/dev/vemobios", "");
}

// The one schedule entry the board received.
VEMO_AUTO_POWER_ON ScheduleSeen(const BoardRecorder &recorder)
{
    // Stays all zero if no schedule request was recorded; with several, the last one wins.
    VEMO_AUTO_POWER_ON schedule = {};
    for (const BoardCall &call : recorder.calls) {
        if (call.request == VEMO_BIOS_IOCTL_AUTO_POWER_ON) {
            memcpy(&schedule, call.bytes.data(), sizeof(schedule));
        }
    }
    return schedule;
}

TEST(PowerOffPrepare, NextPowerOnFromTheLocalClock)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    struct Case {
        int h, m, s;
        int hour, minute;
    };
    // At 10 or 29 seconds past the minute the power-on is two minutes ahead, at 45 seconds three:
    // 7:05:29 gives 7:07, 10:58:45 gives 11:01. The second case, 23:58:10, also wraps the hour to
    // 0.
    const Case cases[] = {{10, 58, 45, 11, 1}, {23, 58, 10, 0, 0}, {7, 5, 29, 7, 7}};
    for (const Case &c : cases) {
        InFlashRoot([&](BoardRecorder &recorder) {
            ASSERT_EQ(mkdir("/initrd", 0755), 0);
            ClockSet(c.h, c.m, c.s);
            ASSERT_EQ(UPDTPowerOffPrepare(), 0);
            VEMO_AUTO_POWER_ON schedule = ScheduleSeen(recorder);
            EXPECT_EQ(schedule.num, 1);
            EXPECT_EQ(schedule.enabled, 1);
            EXPECT_EQ(schedule.entries[0].hour, c.hour) << c.h << ":" << c.m << ":" << c.s;
            EXPECT_EQ(schedule.entries[0].minute, c.minute) << c.h << ":" << c.m << ":" << c.s;
            EXPECT_EQ(schedule.entries[0].weekdays, 0x7F);
            // No daemon pid file was written, so there is nothing to wait for.
            EXPECT_TRUE(g_sleeps.empty());
        });
    }
}

TEST(PowerOffPrepare, InstallerRamdiskTakesTheBoardClock)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InFlashRoot([](BoardRecorder &recorder) {
        // Without /initrd this local time must be ignored; had it been used, the scheduled hour
        // would be 3 and not 0.
        ClockSet(3, 0, 0);
        recorder.answer = [](unsigned long request, void *arg) {
            if (request == UPDT_BIOS_IOCTL_GET_TIME) {
                // The board reports seconds, minutes, hours in that order, as plain binary
                // numbers.
                const unsigned char now[3] = {40, 59, 23}; // 23:59:40
                memcpy(arg, now, sizeof(now));
            }
            return 0;
        };
        ASSERT_EQ(UPDTPowerOffPrepare(), 0);
        VEMO_AUTO_POWER_ON schedule = ScheduleSeen(recorder);
        // 23:59 plus two minutes passes midnight and gives 00:01.
        EXPECT_EQ(schedule.entries[0].hour, 0);
        EXPECT_EQ(schedule.entries[0].minute, 1);
    });
}

TEST(PowerOffPrepare, FailuresLeaveTheScheduleAlone)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    struct Case {
        const char *what;
        std::function<int(unsigned long, void *)> answer;
        bool device;
        const char *log;
    };
    const std::vector<Case> cases = {
        {"no board device", nullptr, false, "Failed to get device."},
        {"clock request fails",
         [](unsigned long request, void *) { return request == UPDT_BIOS_IOCTL_GET_TIME ? -1 : 0; },
         true, "Failed to get current time."},
        {"clock out of range",
         [](unsigned long request, void *arg) {
             if (request == UPDT_BIOS_IOCTL_GET_TIME) {
                 // Byte 1 holds the minutes; 0x75 is 117, beyond 59.
                 static_cast<unsigned char *>(arg)[1] = 0x75;
             }
             return 0;
         },
         true, "Failed to get current time."},
        {"schedule refused",
         [](unsigned long request, void *) {
             return request == VEMO_BIOS_IOCTL_AUTO_POWER_ON ? -1 : 0;
         },
         true, "Failed to set next power-on. please do it manually."},
    };
    for (const Case &c : cases) {
        InFlashRoot([&](BoardRecorder &recorder) {
            // No /initrd is made, so the time is asked of the board; the two clock cases depend on
            // that. ClockSet also creates the device file, hence the unlink comes after it.
            ClockSet(3, 0, 0);
            if (!c.device) {
                unlink("/dev/vemobios");
            }
            recorder.answer = c.answer;
            EXPECT_EQ(UPDTPowerOffPrepare(), -1) << c.what;
            EXPECT_TRUE(LogHas(c.log)) << c.what;
            for (const BoardCall &call : recorder.calls) {
                EXPECT_NE(call.request, VEMO_HW_CODE_SCHEDULE_ON) << c.what;
            }
        });
    }
}

// A sleeping child whose command line names the daemon (or not).
pid_t DaemonStart(const char *name)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // The name is passed as argv[0], so /proc/PID/cmdline starts with it although the program
        // is sleep.
        execl("/bin/sleep", name, "60", static_cast<char *>(nullptr));
        // Reached if exec fails; _exit keeps the child from running the test program's own exit
        // handlers.
        _exit(127);
    }
    WriteFile(UPDT_KELMD_PID_FILE, std::to_string(pid) + "\n");
    // The child has exec'd once its command line reads as asked.
    for (int i = 0;
         i < 500 && ReadFile("/proc/" + std::to_string(pid) + "/cmdline").find(name) != 0; i++) {
        // Up to 500 polls of 2 ms, about a second. Before the exec the child still shows the test
        // program's command line, and the updater would not take it for the daemon.
        usleep(2000);
    }
    return pid;
}

// The installed system at 10:00:00 with a folder for the daemon's pid file.
void InstalledWithDaemonFolder()
{
    ASSERT_EQ(mkdir("/initrd", 0755), 0);
    ASSERT_EQ(system("mkdir -p /var/run"), 0);
    ClockSet(10, 0, 0);
}

TEST(PowerOffPrepare, WaitsForTheDaemon)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InFlashRoot([](BoardRecorder &) {
        InstalledWithDaemonFolder();
        // Ends during the second wait: no SIGKILL.
        pid_t pid = DaemonStart("kelmd");
        g_onSleep = [pid](unsigned long) {
            if (g_sleeps.size() == 2) {
                kill(pid, SIGTERM);
                // The child must be reaped here: as a zombie it would still own its pid.
                waitpid(pid, nullptr, 0);
            }
        };
        ASSERT_EQ(UPDTPowerOffPrepare(), 0);
        EXPECT_EQ(g_sleeps, (std::vector<unsigned long>{1000000, 1000000}));
        EXPECT_TRUE(LogHas("Waiting for kelmd terminatation --- 5"));
        EXPECT_TRUE(LogHas("Waiting for kelmd terminatation --- 4"));
        EXPECT_FALSE(LogHas("Send SIGKILL to Kelmd"));

        // Never ends: SIGKILL after the fifth wait, then three seconds.
        LogCaptureClear();
        // The wait count starts again for the second run, as the checks and the hook go by it.
        g_sleeps.clear();
        pid = DaemonStart("kelmd");
        int status = 0;
        g_onSleep = [pid, &status](unsigned long us) {
            // The three-second wait follows the SIGKILL, so waitpid returns soon and yields the
            // status that names the signal.
            if (us == 3000000) {
                waitpid(pid, &status, 0);
            }
        };
        ASSERT_EQ(UPDTPowerOffPrepare(), 0);
        // Five waits of one second, logged as 5 down to 1, and the one after the SIGKILL.
        EXPECT_EQ(g_sleeps.size(), 6u);
        EXPECT_EQ(g_sleeps.back(), 3000000u);
        EXPECT_EQ(LogCount("Waiting for kelmd terminatation"), 5);
        EXPECT_TRUE(LogHas("Waiting for kelmd terminatation --- 1"));
        EXPECT_TRUE(LogHas("Send SIGKILL to Kelmd"));
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    });
}

// The daemon's pid turns into another program during the last wait (the
// process executes something else, as a reused pid would look): no SIGKILL.
TEST(PowerOffPrepare, PidThatIsNoLongerTheDaemonAfterTheWaitIsNotKilled)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InFlashRoot([](BoardRecorder &) {
        InstalledWithDaemonFolder();
        // The child's `read` blocks on this pipe until the test writes a newline, which fixes the
        // moment of the change.
        int cue[2];
        ASSERT_EQ(pipe(cue), 0);
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            dup2(cue[0], 0);
            // The shell first shows "kelmd" as its command line; its exec then keeps the pid but
            // replaces the command line with that of sleep.
            execl("/bin/sh", "kelmd", "-c", "read x; exec /bin/sleep 60",
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        close(cue[0]);
        WriteFile(UPDT_KELMD_PID_FILE, std::to_string(pid) + "\n");
        const std::string cmdline = "/proc/" + std::to_string(pid) + "/cmdline";
        for (int i = 0; i < 500 && ReadFile(cmdline).find("kelmd") != 0; i++) {
            usleep(2000);
        }
        g_onSleep = [&](unsigned long) {
            if (g_sleeps.size() == 5) {
                ASSERT_EQ(write(cue[1], "\n", 1), 1);
                // The wait must not end before the exec is visible, or the updater could still
                // read "kelmd" and send the signal.
                for (int i = 0; i < 500 && ReadFile(cmdline).find("kelmd") == 0; i++) {
                    usleep(2000);
                }
            }
        };
        ASSERT_EQ(UPDTPowerOffPrepare(), 0);
        EXPECT_EQ(g_sleeps.size(), 5u);
        EXPECT_FALSE(LogHas("Send SIGKILL to Kelmd"));
        EXPECT_TRUE(LogHas("is not kelmd"));
        // With WNOHANG waitpid returns 0 while the child runs; a killed child would give its pid.
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "another program was killed";
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        close(cue[1]);
    });
}

TEST(PowerOffPrepare, StaleOrEmptyPidFileKillsNothing)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InFlashRoot([](BoardRecorder &) {
        InstalledWithDaemonFolder();
        // A live process whose command line does not start with the daemon's name, as when a stale
        // file's pid belongs to another program.
        pid_t other = DaemonStart("sleep");
        ASSERT_EQ(UPDTPowerOffPrepare(), 0);
        EXPECT_TRUE(g_sleeps.empty());
        EXPECT_EQ(waitpid(other, nullptr, WNOHANG), 0) << "another process was killed";
        kill(other, SIGKILL);
        waitpid(other, nullptr, 0);
        // Handed to kill, 0 would signal the caller's own process group and -5 the group 5, so
        // neither may be taken as a pid.
        for (const char *text : {"0\n", "-5\n", "\n"}) {
            WriteFile(UPDT_KELMD_PID_FILE, text);
            EXPECT_EQ(UPDTPowerOffPrepare(), 0) << text;
            EXPECT_TRUE(g_sleeps.empty()) << text;
        }
    });
}

TEST(RebootByType, HandlesOnlyAProgramNamedReboot)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InFlashRoot([](BoardRecorder &recorder) {
        PowerCommandsSet(true);
        ClockSet(10, 0, 0);
        // Turns /sbin/poweroff into a copy of the logging script; as a link it would lead to the
        // updater's text.
        ASSERT_EQ(UPDTReplacePowerCommands(), 0);
        EXPECT_EQ(UPDTRebootByType("/sbin/reboot.bak"), 1);
        EXPECT_EQ(UPDTRebootByType("updater"), 1);
        // A name other than reboot returns 1 and must have no effect: no power command run and no
        // board request made.
        EXPECT_FALSE(PathExists("/tmp/power.log"));
        EXPECT_TRUE(recorder.calls.empty());
        EXPECT_EQ(UPDTRebootByType(nullptr), -1);
        EXPECT_TRUE(LogHas("Invalid parameter."));
        EXPECT_EQ(UPDTRebootByType("/usr/sbin/reboot"), 0);
        EXPECT_EQ(ReadFile("/tmp/power.log"), "/sbin/poweroff \n");
        // The handled call also schedules the next power-on, two minutes after 10:00:00.
        EXPECT_EQ(ScheduleSeen(recorder).entries[0].minute, 2);
    });
}

} // namespace
