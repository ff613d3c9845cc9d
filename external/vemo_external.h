// External ports and adapter cards: the port type of a disk from the port
// masks of the platform settings, the expansion units' device names, the
// maker's PCIe adapter cards that carry M.2 drives and network ports, and the
// cards' capabilities on this host model. Then the board's microcontroller
// (power, buzzer, LEDs, scheduled power-on), reached through the board
// device "/dev/vemobios" or, on platforms with a second serial port, by
// short commands on "/dev/ttyS1".
#pragma once

#include <stdint.h>

#include "core/vlibc_szlist.h"
#include "disk/vemo_disk_types.h"

#define VEMO_ADAPTER_CARDS_DEFAULTS "/usr/vemo/etc.defaults/adapter_cards.conf"
#define VEMO_ADAPTER_CARDS_CONF "/run/adapter_cards.conf"

// Card model ids; 4 is no card, 5 an unrecognised device or bad arguments.
enum {
    M2_CARD_CA3R4 = 0,
    M2_CARD_CA3R1 = 1,
    M2_CARD_Q75C35_J7 = 2,
    M2_CARD_CA3S5 = 3,
    M2_CARD_ON_BOARD = 4,
    M2_CARD_UNKNOWN = 5,
};

// One row of the card table: how many trailing components lead from a
// device's sysfs path to the card's PCIe switch per device kind (-1: the kind
// does not occur on the card), the switch's PCI identity, and for rows
// without subsystem ids a test of one configuration-space dword.
struct M2_ADAPTER_CARD_ID {
    int modelId;
    int depthSata; // "nvc" and "sata" devices
    int depthNvme;
    int depthEth;
    const char *szVendor;
    const char *szDevice;
    const char *szSubVendor; // may be NULL
    const char *szSubDevice; // may be NULL
    int cfgOffset;
    int cfgMask;
    int cfgShift;
    int cfgValue;
};

// The port type of a device name or path.
DISK_PORT_TYPE VEMOExternalDiskPortCheck(const char *szDevice);
// The port type from the masks of a disk name without "/dev/" and partition.
DISK_PORT_TYPE VEMOExternalDiskPortMaskCheck(const char *szName);
// The expansion units' device names, each followed by a blank: 0 when at
// least one was written, else -1.
int VEMOExternalDiskPortEnumEunit(int checkOpen, char *szBuf, int cbBuf);

// The card model id (0 to 5) of an "nvc", "sata", "nvme" or "eth" device.
int VEMOM2AdapterCardModelIdGet(const char *szDevice);
// The card model id of a PCI device's sysfs folder: 0 to 3, 4 when no row
// matches, 5 for NULL.
int VEMOM2AdapterCardModelIdGetByPath(const char *szSysfsDir);
// The card's name, or NULL for an id outside 0 to 4.
const char *VEMOM2AdapterCardModelName(int modelId);
// 1 when the PCI device folder is the row's card switch, else 0.
int VEMOM2AdapterCardPciMatch(const char *szSysfsDir, const M2_ADAPTER_CARD_ID *pCard);
// 1 when the file's first word begins with szExpected, else 0.
int VEMOM2AdapterCardSysfsMatch(const char *szFile, const char *szExpected);
// 1 when the card supports the capability on this host model, 0 when not,
// -1 on error.
int VEMOExternalAdapterCardConf(const char *szCardName, const char *szCapability);

// Appends to *ppslNames the names under the glob patterns whose port type
// is one of the nTypes of pTypes (without pTypes: every name but blocked
// devices): 0 or -1.
int VEMODiskPathGlobAndPortCheck(const VLIBSzList *pslPatterns, const DISK_PORT_TYPE *pTypes,
                                 int nTypes, VLIBSzList **ppslNames);
// Appends the names of one port type, sorted by byte order: 0 or -1.
int VEMOExternalDiskPortEnum(DISK_PORT_TYPE type, VLIBSzList **ppslNames);
// The M.2 devices ("nvc"), none when M.2 SATA is blocked: 0 or -1.
int VEMOExternalDiskPortEnumM2(VLIBSzList **ppslNames);
// The internal disks that are not M.2 devices: 0 or -1.
int VEMOExternalDiskPortEnumInternal(VLIBSzList **ppslNames);
// The disks the system can be installed on, by slot then index: 0 or -1.
int VEMOExternalDiskPortEnumSystem(VLIBSzList **ppslNames);

// Error code of a full name buffer in VEMOExternalDiskPortEnumEunit.
#define VEMO_ERR_EUNIT_BUFFER 0xBE00

// ---- The board microcontroller ----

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
