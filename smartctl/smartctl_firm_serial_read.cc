// A disk's firmware revision and serial number, asked of the disk itself.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "core/vlibc_root_bracket.h"
#include "core/vlibc_str.h"
#include "disk/vemo_disk.h"
#include "smartctl/vemo_smart.h"

// __VA_OPT__ drops the comma when there are no arguments, so plain messages work too.
#define SMART_LOG_FN(fmt, ...)                                                                     \
    syslog(LOG_ERR, "%s(%d) " fmt, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

namespace {

const int kAtaStringMax = 64;
// Byte offsets into the IDENTIFY block, two per word: the serial starts at word 10, the revision
// at word 23.
const int kSerialOffset = 20, kSerialSize = 20;
const int kFirmOffset = 46, kFirmSize = 8;
const int kSasFirmMax = 4;
const int kInquirySize = 36;     // standard INQUIRY data asked for
const int kSerialPageSize = 252; // unit serial number page asked for

// A reply of nothing but zeros: a disk or bridge that passed nothing through.
bool IsBlank(const unsigned char *pData, int cbData)
{
    for (int i = 0; i < cbData; i++) {
        if (pData[i] != 0) {
            return false;
        }
    }
    return true;
}

// The formatted ATA string, cut to the caller's buffer.
void AtaStringCopy(char *szOut, int cbOut, const unsigned char *pData, int cbData)
{
    // The formatter cuts at kAtaStringMax, so this size suffices for whatever cbData is passed.
    char szScratch[kAtaStringMax + 1];
    SmartAtaStringFormat(szScratch, pData, cbData);
    snprintf(szOut, cbOut, "%s", szScratch);
}

// Serial from INQUIRY page 80h, revision from standard INQUIRY.
int ScsiFirmAndSerialRead(int fd, char *szFirm, int cbFirm, char *szSerial, int cbSerial)
{
    unsigned char buffer[SMART_BLOCK_SIZE] = {};
    if (sas_command_interface(fd, SMART_CMD_INQUIRY_SERIAL, buffer) != 0 ||
        IsBlank(buffer, kSerialPageSize)) {
        return -1;
    }
    // Byte 3 is the page length: a length of 8 puts the NUL at index 12. Even 255 gives index 259,
    // still inside the buffer.
    buffer[4 + buffer[3]] = '\0';
    snprintf(szSerial, cbSerial, "%s", reinterpret_cast<char *>(buffer + 4));
    // Without clearing, leftovers of the serial page would hide an empty second reply from the
    // blank test.
    memset(buffer, 0, sizeof(buffer));
    if (sas_command_interface(fd, SMART_CMD_INQUIRY, buffer) != 0 ||
        IsBlank(buffer, kInquirySize)) {
        return -1;
    }
    // The revision is four characters at byte 32 with no terminator of its own. A size of 5 limits
    // the copy to those four and a NUL; a smaller caller buffer cuts it further.
    const int cbRevision = cbFirm < kSasFirmMax + 1 ? cbFirm : kSasFirmMax + 1;
    snprintf(szFirm, cbRevision, "%s", reinterpret_cast<char *>(buffer + 32));
    return 0;
}

// Trimmed, with every inner blank as "_".
void SerialClean(char *szSerial, int cbSerial)
{
    // Trimming comes first, or the padding would turn into underscores: " AB 12 " ends as "AB_12".
    VLIBCStrTrimSpace(szSerial, nullptr);
    // Stops at the first call that does not report a replacement, and after cbSerial calls at the
    // latest.
    for (int i = 0; i < cbSerial; i++) {
        if (VLIBCStrReplace(szSerial, " ", "_", nullptr, cbSerial) != 1) {
            break;
        }
    }
}

} // namespace

// ATA strings hold two characters a word with the first in the high byte, so each pair is swapped:
// "BADC" becomes "ABCD". The padding blanks are trimmed on the way to szOut.
void SmartAtaStringFormat(char *szOut, const unsigned char *pData, int cbData)
{
    // A negative length gives an empty string, and anything over 64 is cut to fit the scratch
    // buffer.
    const int cb = cbData > kAtaStringMax ? kAtaStringMax : (cbData < 0 ? 0 : cbData);
    char szScratch[kAtaStringMax + 1] = {};
    // The condition needs a full pair, so the last byte of an odd length is left out.
    for (int i = 0; i + 1 < cb; i += 2) {
        szScratch[i] = static_cast<char>(pData[i + 1]);
        szScratch[i + 1] = static_cast<char>(pData[i]);
    }
    szScratch[cb] = '\0';
    VLIBCStrTrim(szScratch, szOut, " \t\n\r\f\v");
}

int AtaSmartFirmAndSerialRead(SMART_COMMAND_INTERFACE pfnIface, const char *szDevPath, int fd,
                              char *szFirm, int cbFirm, char *szSerial, int cbSerial)
{
    unsigned char identify[SMART_BLOCK_SIZE] = {};
    // Packet devices reject plain IDENTIFY, so the packet form is tried when the first command
    // fails.
    if (pfnIface(fd, SMART_CMD_IDENTIFY, identify) != 0 &&
        pfnIface(fd, SMART_CMD_IDENTIFY_PACKET, identify) != 0) {
        return -1;
    }
    // A5h in byte 510 marks a block that carries a checksum; without the mark the sum means
    // nothing and is not tested. An all-zero block is refused although the command itself
    // succeeded.
    if (IsBlank(identify, sizeof(identify)) ||
        (identify[510] == 0xA5 && SmartChecksum(identify) != 0)) {
        syslog(LOG_ERR, "Read identify failed\n");
        return -1;
    }
    AtaStringCopy(szSerial, cbSerial, identify + kSerialOffset, kSerialSize);
    AtaStringCopy(szFirm, cbFirm, identify + kFirmOffset, kFirmSize);
    return 0;
}

int DoSmartFirmAndSerialRead(const char *szDevPath, char *szFirm, int cbFirm, char *szSerial,
                             int cbSerial, int isRaw)
{
    VLIBC_ROOT_SCOPE(bracket);
    if (!szDevPath || !szFirm || !szSerial || cbFirm < 8 || cbSerial < 20) {
        SMART_LOG_FN("bad parameter");
        return -1;
    }
    const int fd = open(szDevPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SMART_LOG_FN("open device %s fail", szDevPath);
        return -1;
    }
    const SMART_COMMAND_INTERFACE pfnIface = VEMOSmartCommandInterfaceGet(szDevPath);
    int ret = 0;
    // The SAS interface offers INQUIRY but no IDENTIFY, so these disks need their own reader.
    if (pfnIface == sas_command_interface) {
        if (ScsiFirmAndSerialRead(fd, szFirm, cbFirm, szSerial, cbSerial) != 0) {
            SMART_LOG_FN("ScsiSmartFirmAndSerialRead fail");
            ret = -1;
        }
    } else if (AtaSmartFirmAndSerialRead(pfnIface, szDevPath, fd, szFirm, cbFirm, szSerial,
                                         cbSerial) != 0) {
        SMART_LOG_FN("AtaSmartFirmAndSerialRead fail");
        ret = -1;
    }
    if (ret == 0) {
        // Cleaning precedes the test below, so that index 3 counts from the first visible
        // character.
        SerialClean(szSerial, cbSerial);
        // Turns "ABC0123" into "ABC1123" when all three disk queries agree. The length test keeps
        // index 3 inside the text, and the queries run only once the character matches.
        if (!isRaw && strlen(szSerial) >= 4 && szSerial[3] == '0' &&
            VEMODiskIsMaskSerial(szDevPath) == 1 && VEMODiskIsSsd(szDevPath) == 0 &&
            VEMODiskIsVemora(szDevPath) == 1) {
            szSerial[3] = '1';
        }
    }
    close(fd);
    return ret;
}

// Returns the serial without the digit change, so it can differ from what SmartSerialRead gives
// for the same disk.
int SmartFirmAndSerialRead(const char *szDevPath, char *szFirm, int cbFirm, char *szSerial,
                           int cbSerial)
{
    return DoSmartFirmAndSerialRead(szDevPath, szFirm, cbFirm, szSerial, cbSerial, 1);
}

int SmartSerialRead(const char *szDevPath, char *szSerial, int cbSerial)
{
    // The reader insists on a firmware buffer of at least 8 bytes; its content is dropped here.
    char szFirm[32];
    return DoSmartFirmAndSerialRead(szDevPath, szFirm, sizeof(szFirm), szSerial, cbSerial, 0);
}
