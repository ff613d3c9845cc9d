// Reboot and power-off handling: the replacement and restoration of the
// power commands, the dispatch by program name, and the power-off
// preparation (the daemon's end, then the next power-on on the board).
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "core/vlibc_proc.h"
#include "external/vemo_board_io.h"
#include "external/vemo_external.h"
#include "updater/updater_reboot.h"
#include "updater/updater_util.h"

// Swaps the reboot command for the updater on disk, so that a later call under the name reboot
// ends in a timed power cycle. The state shared between runs is the set of command files: the
// replacement creates the backup, and the restoration refuses to start without it. A reboot
// request passes from the name check to the preparation, which waits for the daemon, reads a clock
// and programs the board, and power is cut only if that succeeded. The installed-system mark
// decides both whether halt and poweroff are touched and which clock is read.
#define UPDT_REBOOT_BACKUP UPDT_REBOOT_COMMAND ".bak"

namespace {

time_t SystemClock() { return time(nullptr); }

bool IsInstalledSystem() { return UPDTExists(UPDT_INSTALLED_MARK); }

int CopyCommand(const char *szSrc, const char *szDst)
{
    return VLIBCExecl("/bin/cp", VLIBC_PROC_KEEP_DIR, "-af", szSrc, szDst,
                      static_cast<const char *>(nullptr));
}

int LinkCommand(const char *szTarget, const char *szLink)
{
    return VLIBCExecl("/bin/ln", VLIBC_PROC_KEEP_DIR, "-s", szTarget, szLink,
                      static_cast<const char *>(nullptr));
}

// False, with a log line, when the running process `pid` is not the
// environment daemon.
bool IsDaemonOrGone(pid_t pid)
{
    // A pid that is no longer alive passes as well; only a live process of another name is
    // refused.
    if (VLIBCProcAlive(pid) && !VLIBCProcMatchName(static_cast<unsigned>(pid), UPDT_KELMD_NAME)) {
        VLIBC_LOG(LOG_ERR, "pid %d of %s is not %s", pid, UPDT_KELMD_PID_FILE, UPDT_KELMD_NAME);
        return false;
    }
    return true;
}

// The daemon's pid when the pid file names a running environment daemon,
// else 0: a stale pid file must not get another process killed.
pid_t DaemonPid()
{
    int pid = VLIBCProcPidFileRead(UPDT_KELMD_PID_FILE);
    // Zero and negative values stop here, because kill() would take them as process groups rather
    // than one process.
    if (pid <= 0 || !IsDaemonOrGone(pid)) {
        return 0;
    }
    return pid;
}

void DaemonWait()
{
    pid_t pid = DaemonPid();
    if (pid <= 0) {
        return;
    }
    // Polls up to five times, one second apart, and returns as soon as the daemon is gone. No
    // signal is sent during this phase.
    for (int left = 5; left > 0; left--) {
        if (!VLIBCProcAlive(pid)) {
            return;
        }
        VLIBC_LOG(LOG_ERR, "Waiting for kelmd terminatation --- %d", left);
        VEMOBoardSleepUs(1000000);
    }
    // The daemon may have ended during the last wait and its pid gone to
    // another process.
    if (!IsDaemonOrGone(pid)) {
        return;
    }
    VLIBC_LOG(LOG_ERR, "Send SIGKILL to Kelmd");
    kill(pid, SIGKILL);
    VEMOBoardSleepUs(3000000);
}

// The board's clock (binary seconds, minutes, hours). 0 or -1.
int BoardTimeGet(int *pSec, int *pMin, int *pHour)
{
    int fd = VEMOBiosOpen();
    if (fd < 0) {
        VLIBC_LOG(LOG_ERR, "Failed to get device.");
        return -1;
    }
    unsigned char answer[7] = {};
    int ret = VEMOBoardIoctl(fd, UPDT_BIOS_IOCTL_GET_TIME, answer);
    // The answer is already in the buffer, so the descriptor is closed before the check and both
    // outcomes release it.
    close(fd);
    // The clock answers in binary; anything out of range is no time of day.
    if (ret != 0 || answer[0] > 59 || answer[1] > 59 || answer[2] > 23) {
        VLIBC_LOG(LOG_ERR, "Failed to get current time.");
        return -1;
    }
    *pSec = answer[0];
    *pMin = answer[1];
    *pHour = answer[2];
    return 0;
}

} // namespace

time_t (*g_pfnUPDTClock)() = SystemClock;

int UPDTReplacePowerCommands()
{
    // Comes first because the saved file is the source of the poweroff and halt copies below, and
    // because the updater is then copied to the freed name.
    if (rename(UPDT_REBOOT_COMMAND, UPDT_REBOOT_BACKUP) != 0) {
        VLIBC_LOG(LOG_ERR, "failed to backup reboot binary.");
        return -1;
    }
    if (IsInstalledSystem()) {
        // Either name may be a link to the reboot command, as the restoration leaves them.
        // Removing it first makes cp create a separate file instead of following the link.
        if (unlink(UPDT_POWEROFF_COMMAND) != 0) {
            VLIBC_LOG(LOG_ERR, "failed to remove original poweroff.");
            return -1;
        }
        if (unlink(UPDT_HALT_COMMAND) != 0) {
            VLIBC_LOG(LOG_ERR, "failed to remove original halt.");
            return -1;
        }
        int status = CopyCommand(UPDT_REBOOT_BACKUP, UPDT_POWEROFF_COMMAND);
        if (status != 0) {
            VLIBC_LOG(LOG_ERR, "failed to create new poweroff.");
            return status;
        }
        status = CopyCommand(UPDT_REBOOT_BACKUP, UPDT_HALT_COMMAND);
        if (status != 0) {
            VLIBC_LOG(LOG_ERR, "failed to create new halt.");
            return status;
        }
    }
    // The source name is relative, so it is looked up in the directory cp runs in, which must hold
    // the updater.
    int status = CopyCommand("updater", UPDT_REBOOT_COMMAND);
    if (status != 0) {
        VLIBC_LOG(LOG_ERR, "failed to create new reboot.");
        return status;
    }
    return 0;
}

int UPDTRestorePowerCommands()
{
    // Checked before anything is removed; otherwise the unlink below could leave the system with
    // no reboot command at all.
    if (!UPDTExists(UPDT_REBOOT_BACKUP)) {
        VLIBC_LOG(LOG_ERR, "backup file does not exist.");
        return -1;
    }
    if (unlink(UPDT_REBOOT_COMMAND) != 0) {
        VLIBC_LOG(LOG_ERR, "failed to remove replaced reboot.");
        return -1;
    }
    if (rename(UPDT_REBOOT_BACKUP, UPDT_REBOOT_COMMAND) != 0) {
        VLIBC_LOG(LOG_ERR, "failed to restore reboot binary.");
        return -1;
    }
    if (IsInstalledSystem()) {
        // Both names have to be free, since ln -s without a force option fails on an existing one.
        if (unlink(UPDT_POWEROFF_COMMAND) != 0) {
            VLIBC_LOG(LOG_ERR, "failed to remove replaced poweroff.");
            return -1;
        }
        if (unlink(UPDT_HALT_COMMAND) != 0) {
            VLIBC_LOG(LOG_ERR, "failed to remove replaced halt.");
            return -1;
        }
        int status = LinkCommand(UPDT_REBOOT_COMMAND, UPDT_POWEROFF_COMMAND);
        if (status != 0) {
            VLIBC_LOG(LOG_ERR, "failed to restore poweroff.");
            return status;
        }
        status = LinkCommand(UPDT_REBOOT_COMMAND, UPDT_HALT_COMMAND);
        if (status != 0) {
            VLIBC_LOG(LOG_ERR, "failed to restore halt.");
            return status;
        }
    }
    return 0;
}

int UPDTRebootByType(const char *szProgramPath)
{
    if (szProgramPath == nullptr) {
        VLIBC_LOG(LOG_ERR, "Invalid parameter.");
        return -1;
    }
    // Only the last path component counts: "/sbin/reboot" and "reboot" both match, while
    // "./updater" returns 1.
    const char *szSlash = strrchr(szProgramPath, '/');
    const char *szName = szSlash != nullptr ? szSlash + 1 : szProgramPath;
    if (strcmp(szName, "reboot") != 0) {
        return 1;
    }
    // If the next power-on could not be programmed, the machine stays on, as nothing would switch
    // it on again. The request still counts as handled.
    if (UPDTPowerOffPrepare() == 0) {
        // By now a copy of the saved reboot command, which powers off.
        if (system(UPDT_POWEROFF_COMMAND) != 0) {
            VLIBC_LOG(LOG_ERR, "%s failed", UPDT_POWEROFF_COMMAND);
        }
    }
    return 0;
}

int UPDTPowerOffPrepare()
{
    // Runs before the clock is read, so the seconds spent waiting do not shorten the time left
    // until the power-on.
    DaemonWait();
    int sec = 0;
    int min = 0;
    int hour = 0;
    int offset = 0;
    if (IsInstalledSystem()) {
        const time_t now = g_pfnUPDTClock();
        struct tm local;
        localtime_r(&now, &local);
        sec = local.tm_sec;
        min = local.tm_min;
        hour = local.tm_hour;
        offset = 2;
    } else {
        if (BoardTimeGet(&sec, &min, &hour) != 0) {
            return -1;
        }
        offset = 1;
    }
    // The schedule has no seconds, so a late second rounds up to keep a minimum lead. With offset
    // 2, 12:00:29 gives 12:02 (91 seconds) and 12:00:30 gives 12:03 (150 seconds); with offset 1
    // the lead is 31 to 90 seconds.
    min += offset + (sec > 29 ? 1 : 0);
    // At most 3 minutes are added, so one subtraction is enough. For example, 23:58:45 with offset
    // 2 gives minute 61, which becomes minute 1 of hour 24 and then 00:01.
    if (min > 59) {
        min -= 60;
        hour++;
    }
    if (hour > 23) {
        hour -= 24;
    }
    VEMO_AUTO_POWER_ON schedule = {};
    schedule.num = 1;
    schedule.enabled = 1;
    schedule.entries[0].minute = static_cast<uint8_t>(min);
    schedule.entries[0].hour = static_cast<uint8_t>(hour);
    // All seven day bits are set, so the entry also matches when the time has wrapped past
    // midnight.
    schedule.entries[0].weekdays = 0x7F;
    if (VEMOExternalAutoPowerOnHWSet(&schedule) != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to set next power-on. please do it manually.");
        return -1;
    }
    return 0;
}
