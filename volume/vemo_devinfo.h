// The device's serial numbers: the factory and custom serials the kernel
// publishes, the pair's serial while a high-availability pair runs, and the
// chassis serial. A serial is at most 35 bytes; callers pass a buffer and its
// size and get the serial NUL-terminated.
#pragma once

#define VEMO_DEVINFO_SERIAL_MAX 35
#define VEMO_DEVINFO_KERNEL_SERIAL "/proc/sys/kernel/vemo_serial"
#define VEMO_DEVINFO_KERNEL_CUSTOM_SERIAL "/proc/sys/kernel/vemo_custom_serial"
#define VEMO_DEVINFO_CHASSIS_SERIAL "/tmp/vemo-chassis-serial-number"
#define VEMO_DEVINFO_CVXR_SERIAL "/usr/vemo/etc/vemocvxr/serial"

// The kernel's serial (mode 0) or custom serial (mode 1): the first 35 bytes,
// one trailing newline cut. 0 or -1 (0x0D00 for a NULL buffer or a size below
// 1; no code for another mode or a file that cannot be opened or read). A
// buffer too small for the serial is zeroed, the result is still 0 and the
// error state holds 0x0D00.
int VEMODevInfoSerialRead(char *szSerial, int cbSerial, int mode);
int VEMODevInfoGetKernelSerial(char *szSerial, int cbSerial);
int VEMODevInfoGetKernelCustomSerial(char *szSerial, int cbSerial);

// The serial as the rest of the system sees it: the pair's while the pair
// runs; -1 with the buffer untouched on a dual-head system without a running
// pair; else the virtual edition's or the kernel's.
int VEMODevInfoGetSerialNumber(char *szSerial, int cbSerial);
// The same order for the custom serial, without the virtual-edition step.
int VEMODevInfoGetCustomSerialNumber(char *szSerial, int cbSerial);

// The first line of the chassis serial file, trimmed of blanks and one pair
// of double quotes, cut to the buffer. 0, or -1 (0x0900 no file, 0x0A00
// nothing read, 0x0D00 bad argument).
int VEMOChassisSerialGet(char *szSerial, int cbSerial);

// Whether this is the virtual edition of the system: never, 0.
int VEMOIsCVXR();
// The virtual edition's serial, read as VEMODevInfoSerialRead reads the
// kernel's (0x0900 no file, 0x0A00 unreadable).
int VEMOCVXRGetSerialNumber(char *szSerial, int cbSize);
