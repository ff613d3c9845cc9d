// The board's microcontroller (power, buzzer, LEDs, scheduled power-on),
// reached through the board device "/dev/vemobios" or, on platforms with a
// second serial port, by short commands on "/dev/ttyS1".
#pragma once

#include <stdint.h>

#define VEMO_BIOS_DEVICE "/dev/vemobios"
#define VEMO_UART2_DEVICE "/dev/ttyS1"

// Requests of the board device.
#define VEMO_BIOS_IOCTL_HW_CONTROL 0xC0904B01UL    // VEMO_HW_CONTROL_REQUEST, read-write
#define VEMO_BIOS_IOCTL_AUTO_POWER_ON 0xC1344B13UL // VEMO_AUTO_POWER_ON, read-write
#define VEMO_BIOS_IOCTL_EBOX_SUPPORT 0x80044B29UL  // one 32-bit int, read

// Control codes that this library sends itself.
enum {
    VEMO_HW_CODE_SCHEDULE_ON = 0x5700,
    VEMO_HW_CODE_SCHEDULE_OFF = 0x5701,
};

// The control request of the board device, 144 bytes.
struct VEMO_HW_CONTROL_REQUEST {
    int64_t code;
    int64_t length;
    char data[128]; // the caller's first min(length, 127) bytes, the rest zero
};
static_assert(sizeof(VEMO_HW_CONTROL_REQUEST) == 144);

// One power-on time: minute, hour, and bit d for weekday d (0 Sunday .. 6).
struct VEMO_POWER_ON_ENTRY {
    uint8_t minute;
    uint8_t hour;
    uint8_t weekdays;
};

enum {
    VEMO_POWER_ON_MAX = 100
};

// The power-on schedule record, 308 bytes; the caller's entries are in
// local time, the board's in UTC.
struct VEMO_AUTO_POWER_ON {
    int num;
    int enabled;
    VEMO_POWER_ON_ENTRY entries[VEMO_POWER_ON_MAX];
};
static_assert(sizeof(VEMO_AUTO_POWER_ON) == 308);

// Descriptor of the board device opened read-write, or -1.
int VEMOBiosOpen();

// Sends one control code. The control type (1-8, 101-104) is only checked.
// 0 (or the board request's result) on success, -1 on failure; a negative
// length sends nothing and gives 0.
int VEMOExternalHWControl(int code, int length, const void *data, int type);

// Programs the power-on schedule, then sends 0x5700 (enabled) or 0x5701
// (disabled, the record passed as it stands). 0, or -1 (0x0D00 for NULL).
int VEMOExternalAutoPowerOnHWSet(const VEMO_AUTO_POWER_ON *pSchedule);
