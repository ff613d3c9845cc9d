// The device's serial numbers from the kernel, the pair and the chassis file.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_flags.h"
#include "core/vlibc_str.h"
#include "ha/vemo_ha.h"
#include "volume/devinfo_internal.h"
#include "volume/vemo_devinfo.h"

namespace {

// The factory (mode 0) or custom (mode 1) serial as the rest of the system
// sees it: the pair's while it runs, none on a dual-head system without it,
// else the virtual edition's (factory serial only) or the kernel's.
int SerialAsSeen(int mode, char *szSerial, int cbSerial)
{
    // The pair's answer is final: if HAGetSN fails, its result is returned and no local source is
    // tried.
    if (HAIsRunning() == 1) {
        return HAGetSN(mode, szSerial, cbSerial);
    }
    if (VLIBCConfSupportDualHead() == 1) {
        return -1;
    }
    // A custom serial (mode 1) skips this branch and is read from the kernel even on the virtual
    // edition.
    if (mode == 0 && VEMOIsCVXR() == 1) {
        return VEMOCVXRGetSerialNumber(szSerial, cbSerial);
    }
    return VEMODevInfoSerialRead(szSerial, cbSerial, mode);
}

} // namespace

// An errOpen or errRead of 0 leaves the error code untouched on that failure. szSerial must be
// non-null and cbSerial at least 1; VEMODevInfoSerialRead checks this before calling.
int VEMODevInfoSerialFileRead(const char *szPath, char *szSerial, int cbSerial, int errOpen,
                              int errRead)
{
    int fd = open(szPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errOpen != 0) {
            VLIBC_ERR_SET(errOpen);
        }
        return -1;
    }
    // The extra zeroed byte keeps the text terminated even when read() fills all
    // VEMO_DEVINFO_SERIAL_MAX bytes.
    char szText[VEMO_DEVINFO_SERIAL_MAX + 1] = {0};
    ssize_t n = read(fd, szText, VEMO_DEVINFO_SERIAL_MAX);
    close(fd);
    if (n < 0) {
        if (errRead != 0) {
            VLIBC_ERR_SET(errRead);
        }
        return -1;
    }
    size_t len = static_cast<size_t>(n);
    // Drops one trailing newline before the size is checked: "AB12\n" is read as 5 bytes and
    // leaves len 4. An empty file gives an empty serial.
    if (len > 0 && szText[len - 1] == '\n') {
        szText[--len] = '\0';
    }
    // The strict comparison leaves room for the terminator copied along: with cbSerial 8, seven
    // characters fit and eight don't.
    if (len < static_cast<size_t>(cbSerial)) {
        memcpy(szSerial, szText, len + 1);
        return 0;
    }
    // A serial that doesn't fit is blanked, not shortened, and the call still returns 0, so
    // callers see an empty string.
    memset(szSerial, 0, static_cast<size_t>(cbSerial));
    VLIBC_ERR_SET(VLIBC_ERR_PARAM);
    return 0;
}

int VEMODevInfoSerialRead(char *szSerial, int cbSerial, int mode)
{
    if (szSerial == nullptr || cbSerial < 1) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    if (mode != 0 && mode != 1) {
        return -1;
    }
    return VEMODevInfoSerialFileRead(mode == 0 ? VEMO_DEVINFO_KERNEL_SERIAL
                                               : VEMO_DEVINFO_KERNEL_CUSTOM_SERIAL,
                                     szSerial, cbSerial, 0, 0);
}

// Reads the kernel's value directly, bypassing the pair, dual-head and virtual edition choices
// that VEMODevInfoGetSerialNumber goes through.
int VEMODevInfoGetKernelSerial(char *szSerial, int cbSerial)
{
    return VEMODevInfoSerialRead(szSerial, cbSerial, 0);
}

int VEMODevInfoGetKernelCustomSerial(char *szSerial, int cbSerial)
{
    return VEMODevInfoSerialRead(szSerial, cbSerial, 1);
}

int VEMODevInfoGetSerialNumber(char *szSerial, int cbSerial)
{
    return SerialAsSeen(0, szSerial, cbSerial);
}

int VEMODevInfoGetCustomSerialNumber(char *szSerial, int cbSerial)
{
    return SerialAsSeen(1, szSerial, cbSerial);
}

int VEMOChassisSerialGet(char *szSerial, int cbSerial)
{
    if (szSerial == nullptr || cbSerial < 1) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    // Any user may write /tmp: only root's own file there names the chassis.
    FILE *fp = VLIBCFileTmpTrustedAt(VEMO_DEVINFO_CHASSIS_SERIAL) == 1
                   ? fopen(VEMO_DEVINFO_CHASSIS_SERIAL, "re")
                   : nullptr;
    // A file refused by the check and one that can't be opened both end here with the same error.
    if (fp == nullptr) {
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        return -1;
    }
    char szLine[VEMO_DEVINFO_SERIAL_MAX + 1] = {0};
    // Only the first line counts. An empty file makes fgets return null and is an error here,
    // unlike in VEMODevInfoSerialFileRead.
    bool read = fgets(szLine, sizeof(szLine), fp) != nullptr;
    fclose(fp);
    if (!read) {
        VLIBC_ERR_SET(VLIBC_ERR_READ);
        return -1;
    }
    if (VLIBCStrTrimSpace(szLine, nullptr) < 0) {
        return -1;
    }
    // A long serial is shortened here: with cbSerial 5, "ABCDEFG" becomes "ABCD" and the result is
    // still 0.
    snprintf(szSerial, static_cast<size_t>(cbSerial), "%s", szLine);
    return 0;
}
