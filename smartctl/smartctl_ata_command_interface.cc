// SMART through the kernel's ATA drive-command request.
#include <errno.h>
#include <stdint.h>
#include <string.h>

#include "core/vlibc_err.h"
#include "smartctl/smartctl_internal.h"
#include "smartctl/vemo_disk_io.h"
#include "smartctl/vemo_smart.h"

namespace {

// An ATAPI device answers IDENTIFY PACKET for IDENTIFY and the other way
// round: word 0 bit 15 of the kernel's cached identify data.
bool IsAtapi(int fd)
{
    uint16_t words[SMART_BLOCK_SIZE / 2] = {};
    if (VEMODiskIoctl(fd, VEMO_HDIO_GET_IDENTITY, words) != 0) {
        // A failed query counts as not ATAPI, and the opcode then goes out unchanged.
        return false;
    }
    return (words[0] & 0x8000) != 0;
}

} // namespace

int ata_command_interface(int fd, int command, unsigned char *data)
{
    if (command == SMART_CMD_PASS_THROUGH_PROBE) {
        // The probe sends no command block. EINVAL still shows that the driver knows the request,
        // so only other errors fail.
        if (VEMODiskIoctl(fd, VEMO_HDIO_DRIVE_CMD, nullptr) != 0 && errno != EINVAL) {
            VLIBC_ERR_SET(VEMO_SMART_ERR_ATA);
            return -1;
        }
        return 0;
    }
    SMART_ATA_REGS regs;
    if (!VEMOSmartAtaRegsGet(command, &regs)) {
        return -1;
    }
    if ((command == SMART_CMD_IDENTIFY || command == SMART_CMD_IDENTIFY_PACKET) && IsAtapi(fd)) {
        // On an ATAPI device IDENTIFY goes out as A1h and IDENTIFY PACKET as ECh, so a caller that
        // tries both codes reaches both opcodes on either kind.
        regs.command = command == SMART_CMD_IDENTIFY ? 0xA1 : 0xEC;
    }
    unsigned char block[4 + SMART_BLOCK_SIZE] = {};
    // The kernel fixes this order, and it writes the reply over the same block: three register
    // bytes in front, the data from byte 4.
    block[0] = regs.command;
    block[1] = regs.sector;
    block[2] = regs.feature;
    block[3] = regs.count;
    if (VEMODiskIoctl(fd, VEMO_HDIO_DRIVE_CMD, block) != 0) {
        VLIBC_ERR_SET(VEMO_SMART_ERR_ATA);
        return -1;
    }
    if (command == SMART_CMD_CHECK_POWER_MODE) {
        // Byte 2 of the reply is the sector count register, where the drive reports its power
        // mode.
        data[0] = block[2];
    } else if (regs.isDataIn) {
        memcpy(data, block + 4, SMART_BLOCK_SIZE);
    }
    return 0;
}
