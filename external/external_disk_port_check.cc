// The port type of a disk: by its name first, then by the four port masks of
// the platform settings, whose bit i stands for the disk of index i.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_flags.h"
#include "disk/vemo_disk.h"
#include "external/vemo_external.h"

namespace {

// Process-wide, filled on first need; read again while the USB mask is 0.
uint64_t gUsbPortMask;
uint64_t gEsataPortMask;
uint64_t gInternalPortMask;
uint64_t gCachePortMask;

bool PortMaskRead(const char *szKey, uint64_t *pMask)
{
    // Room for 64 characters and the terminator; the text is parsed as hexadecimal, with or
    // without "0x".
    char szValue[65] = {};
    // A missing or empty key leaves *pMask as it was.
    if (VLIBCFileGetKeyValue(VLIBC_CONF_DEFAULTS_FILE, szKey, szValue, sizeof(szValue), 0) <= 0) {
        return false;
    }
    *pMask = strtoull(szValue, nullptr, 16);
    return true;
}

bool PortMasksLoad()
{
    // A nonzero USB mask doubles as the "already loaded" mark, so the settings file is not read
    // again after that.
    if (gUsbPortMask != 0) {
        return true;
    }
    if (!PortMaskRead("usbportcfg", &gUsbPortMask)) {
        VLIBC_LOG(LOG_ERR, "Get %s key from %s Error", "usbportcfg", VLIBC_CONF_DEFAULTS_FILE);
        return false;
    }
    // These three keys are optional: an absent one leaves its mask at 0, which matches no disk.
    PortMaskRead("esataportcfg", &gEsataPortMask);
    PortMaskRead("internalportcfg", &gInternalPortMask);
    PortMaskRead("cacheportcfg", &gCachePortMask);
    return true;
}

// The range test comes before the shift because shifting a 64-bit value by 64 or more, or by a
// negative count, is undefined.
bool MaskBit(uint64_t mask, int index) { return index >= 0 && index < 64 && ((mask >> index) & 1); }

} // namespace

// The masks are tried in a fixed order, eSATA, internal, USB, cache, so a disk whose bit is set in
// several gets the first match.
DISK_PORT_TYPE VEMOExternalDiskPortMaskCheck(const char *szName)
{
    if (!szName || !PortMasksLoad()) {
        return DISK_PORT_NONE;
    }
    if (strncmp(szName, "isd", 3) == 0) {
        return DISK_PORT_ISD;
    }
    if (strncmp(szName, "sd", 2) != 0) {
        VLIBC_LOG(LOG_DEBUG, "expected sdx or /dev/sdx, not %s, not match any port type", szName);
        return DISK_PORT_NONE;
    }
    const int index = VEMODiskNameToIndex(szName);
    if (index < 0) {
        VLIBC_LOG(LOG_ERR, "error or not supported disk path %s.", szName);
        return DISK_PORT_NONE;
    }
    if (gEsataPortMask != 0) {
        if (index <= 25) {
            if (MaskBit(gEsataPortMask, index)) {
                char szUnits[1024];
                // The 0 asks for the listed names without opening the devices. If no unit is
                // listed the call fails and the disk stays a plain eSATA disk.
                if (VEMOExternalDiskPortEnumEunit(0, szUnits, sizeof(szUnits)) == 0 &&
                    strstr(szUnits, szName)) {
                    return DISK_PORT_EUNIT;
                }
                return DISK_PORT_ESATA;
            }
        } else if (MaskBit(gEsataPortMask, index / 26 - 1)) {
            return DISK_PORT_EUNIT;
        }
    }
    if (MaskBit(gInternalPortMask, index)) {
        return DISK_PORT_INTERNAL;
    }
    if (MaskBit(gUsbPortMask, index)) {
        return DISK_PORT_USB;
    }
    // A valid disk without a mask bit is DISK_PORT_OTHER; DISK_PORT_NONE is kept for names and
    // settings that could not be used.
    return MaskBit(gCachePortMask, index) ? DISK_PORT_M2 : DISK_PORT_OTHER;
}

DISK_PORT_TYPE VEMOExternalDiskPortCheck(const char *szDevice)
{
    if (!szDevice) {
        VLIBC_LOG(LOG_ERR, "device path should not be NULL");
        return DISK_PORT_NONE;
    }
    if (VEMODiskCheckValid(szDevice) == 0) {
        VLIBC_LOG(LOG_INFO, "The device %s is blocked", szDevice);
        return DISK_PORT_BLOCKED;
    }
    if (strstr(szDevice, "mmcblk")) {
        return DISK_PORT_MMC;
    }
    if (strstr(szDevice, "nvc")) {
        // M2_CARD_ON_BOARD passes as well, so an M.2 device without an adapter card is still
        // DISK_PORT_M2.
        if (VEMOM2AdapterCardModelIdGet(szDevice) != M2_CARD_UNKNOWN) {
            return DISK_PORT_M2;
        }
        VLIBC_LOG(LOG_ERR, "Unkonwn port location of M.2 SATA device: %s", szDevice);
        return DISK_PORT_NONE;
    }
    // Has to be decided here: such a name starts with neither "isd" nor "sd", and the mask check
    // would answer DISK_PORT_NONE.
    if (strstr(szDevice, "sysd")) {
        return DISK_PORT_SYSD;
    }
    // A path too long for the name buffer is no disk of this system.
    char szDisk[32];
    if (VEMODiskPartitionNumRemove(szDevice, szDisk, sizeof(szDisk)) < 0) {
        return DISK_PORT_NONE;
    }
    // The text after the first "/dev" and one character more.
    const char *szName = szDisk;
    // "/dev/sda" gives "sda", and a bare "sda" is used unchanged. A lone "/dev" gives an empty
    // name, which the mask check turns into DISK_PORT_NONE.
    if (const char *pDev = strstr(szDisk, "/dev")) {
        szName = pDev[4] != '\0' ? pDev + 5 : pDev + 4;
    }
    if (strncmp(szName, "vemoboot", 8) == 0) {
        return DISK_PORT_BOOT;
    }
    return VEMOExternalDiskPortMaskCheck(szName);
}
