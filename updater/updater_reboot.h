// Reboot and power-off handling for an upgrade that ends with a cold start:
// the program takes the place of the system's reboot command, and a reboot
// request then waits for the environment daemon, programs the board to
// switch the appliance on again a few minutes later, and powers off.
#pragma once

#include <time.h>

#define UPDT_REBOOT_COMMAND "/sbin/reboot"
#define UPDT_HALT_COMMAND "/sbin/halt"
#define UPDT_POWEROFF_COMMAND "/sbin/poweroff"
#define UPDT_KELMD_PID_FILE "/var/run/kelmd.pid"
#define UPDT_KELMD_NAME "kelmd"
#define UPDT_INSTALLED_MARK "/initrd"

// The board's clock: seconds, minutes and hours in bytes 0, 1 and 2.
#define UPDT_BIOS_IOCTL_GET_TIME 0xC0074B05UL

// The system clock; tests replace it.
extern time_t (*g_pfnUPDTClock)();

// Puts the program in place of "/sbin/reboot" (halt and poweroff become
// copies of the saved reboot). 0, -1, or a failing copy's exit status.
int UPDTReplacePowerCommands();
// Puts the saved reboot back (halt and poweroff links to it again). 0, -1, or
// a failing link's exit status.
int UPDTRestorePowerCommands();
// 1 when szProgramPath is not "reboot", 0 after handling a reboot request, -1
// for NULL.
int UPDTRebootByType(const char *szProgramPath);
// Waits for the environment daemon and programs the next power-on. 0 or -1.
int UPDTPowerOffPrepare();
