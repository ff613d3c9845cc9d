// One control code to the board's microcontroller.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_flags.h"
#include "core/vlibc_proc.h"
#include "external/vemo_board_io.h"
#include "external/vemo_external.h"

#define HW_CONTROL_DEBUG_FILE "/tmp/hwexternalctl_dbg"

namespace {

struct UartCommand {
    int code;
    // Sent without its terminator; null stands for the single zero byte, which a string length
    // could not express.
    const char *command;
    unsigned long pauseUs; // before the command is written
};

const UartCommand kUartCommands[] = {
    {0x4002, "4", 0},   {0x4003, "5", 0},       {0x5100, "B", 0},      {0x5101, "@", 0},
    {0x5102, "A", 0},   {0x5200, "8", 0},       {0x5201, ":", 0},      {0x5202, ";", 0},
    {0x5203, "7", 0},   {0x5204, "9", 0},       {0x5205, "LA1", 0},    {0x5206, "LA2", 0},
    {0x5207, "LA3", 0}, {0x5301, "3", 1200000}, {0x5302, "2", 600000}, {0x5400, "1", 0},
    {0x5500, "q", 0},   {0x5600, "p", 0},       {0x5700, "s", 0},      {0x5701, "r", 0},
    {0x5800, "u", 0},   {0x5801, "t", 0},
};

// The serial command of a code: the table, then the codes by their second
// lowest byte, else one zero byte (its length is then 1).
UartCommand UartCommandOf(int code)
{
    // Exact codes win over the byte rules below, so a new table row overrides them for its code.
    for (const UartCommand &entry : kUartCommands) {
        if (entry.code == code) {
            return entry;
        }
    }
    // 0x0812 gives 0x08 and so the command "8"; 0x1105 gives 0x11 and ";". The lowest byte plays
    // no part.
    const int highByte = (code >> 8) & 0xFF;
    if (highByte == 0x08 || highByte == 0x10) {
        return {code, "8", 0};
    }
    if (highByte == 0x09 || highByte == 0x11) {
        return {code, ";", 0};
    }
    return {code, nullptr, 0};
}

bool ControlTypeValid(int type) { return (type >= 1 && type <= 8) || (type >= 101 && type <= 104); }

int UartSend(int code)
{
    const UartCommand command = UartCommandOf(code);
    // Needs the explicit length of 1 below, as strlen would give 0 for it.
    static const char zero = 0;
    const char *bytes = command.command != nullptr ? command.command : &zero;
    const size_t cbBytes = command.command != nullptr ? strlen(command.command) : 1;
    // The pause runs before the port is opened and blocks the caller: 1200000 means 1.2 seconds.
    if (command.pauseUs != 0) {
        VEMOBoardSleepUs(command.pauseUs);
    }
    // Without blocking: a line whose carrier is down would hold the open
    // until the carrier comes. The local line set below ignores the carrier,
    // then the command is written blocking.
    int fd = open(VEMO_UART2_DEVICE, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        VLIBC_LOG(LOG_ERR, "open uart2 error, error=(%d)%s", errno, strerror(errno));
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    // The flags are tested before they are used, and the other status flags are written back
    // unchanged with O_NONBLOCK cleared.
    if (VLIBCTtySetRaw9600(fd) < 0 || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        close(fd);
        return -1;
    }
    // A write of zero bytes is a failure too.
    if (VLIBCProcWrite(fd, bytes, cbBytes) <= 0) {
        VLIBC_LOG(LOG_ERR, "write to uart2 error, error=(%d)%s", errno, strerror(errno));
        close(fd);
        return -1;
    }
    close(fd);
    return 0;
}

int BoardSend(int code, int length, const void *data)
{
    // Zero-filled, so the unused tail of data reaches the board as zeros.
    VEMO_HW_CONTROL_REQUEST request = {};
    request.code = code;
    request.length = length;
    if (length > 0) {
        // At most 127 of the 128 bytes are filled, so the last one stays zero. A length of 200
        // copies 127 bytes, while request.length still says 200.
        const size_t cbCopy = length < 127 ? static_cast<size_t>(length) : 127;
        memcpy(request.data, data, cbCopy);
    }
    int fd = VEMOBiosOpen();
    if (fd < 0) {
        return -1;
    }
    // The request goes out read-write, but what the board writes back stays in this local copy;
    // callers get the result value alone.
    const int result = VEMOBoardIoctl(fd, VEMO_BIOS_IOCTL_HW_CONTROL, &request);
    close(fd);
    return result;
}

} // namespace

int VEMOExternalHWControl(int code, int length, const void *data, int type)
{
    // The debug file adds a log line and does not change what is sent.
    if (VLIBCFileTmpTrustedAt(HW_CONTROL_DEBUG_FILE) == 1) {
        VLIBC_LOG(LOG_ERR, "CheckControlType, type=%d", type);
    }
    if (!ControlTypeValid(type)) {
        VLIBC_LOG(LOG_ERR, "CheckControlType failed, type=%d", type);
        return -1;
    }
    // Tested before the negative length: with null data a negative length gives -1, with data it
    // gives 0 below.
    if (length != 0 && data == nullptr) {
        return -1;
    }
    if (length < 0) {
        return 0;
    }
    // The serial path carries no payload: length and data are dropped and the code alone picks the
    // bytes, for example "s" for 0x5700.
    if (VLIBCConfSupportUart2()) {
        return UartSend(code);
    }
    return BoardSend(code, length, data);
}
