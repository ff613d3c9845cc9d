// SMART through the Marvell SoC driver's vendor pass-through block.
#include <errno.h>
#include <stdint.h>
#include <string.h>

#include "core/vlibc_err.h"
#include "smartctl/smartctl_internal.h"
#include "smartctl/vemo_disk_io.h"
#include "smartctl/vemo_smart.h"

namespace {

// The block carries lengths of 540 after its 8-byte header: 548 bytes, so
// that a driver honouring them stays inside it.
const uint32_t kCommandLength = 540;
const int kHeaderSize = 8;
// The reply data comes back at this same offset, over the registers.
const int kRegsOffset = 6; // ATA registers within the command area

void PutLength(unsigned char *p, uint32_t value)
{
    // Writes the low byte first whatever the host's byte order: 540 = 0x21C becomes 1C 02 00 00.
    for (int i = 0; i < 4; i++) {
        p[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

} // namespace

int marvell_command_interface(int fd, int command, unsigned char *data)
{
    if (command == SMART_CMD_PASS_THROUGH_PROBE) {
        // As with the ATA probe, EINVAL for the null argument still proves that the request is
        // known.
        if (VEMODiskIoctl(fd, VEMO_SCSI_IOCTL_SEND_COMMAND, nullptr) != 0 && errno != EINVAL) {
            VLIBC_LOG(LOG_ERR, "marvell ioctl SCSI_IOCTL_SEND_COMMAND error \n");
            return -1;
        }
        return 0;
    }
    SMART_ATA_REGS regs;
    if (command == SMART_CMD_IDLE) {
        // IDLE is not in the shared table because its count, the standby timer, comes from the
        // caller: data[0] is input here.
        regs = {0xE3, 0x00, 0x00, data[0], 0, 0};
    } else if (command > SMART_CMD_PASS_THROUGH_PROBE || !VEMOSmartAtaRegsGet(command, &regs)) {
        // Codes above the probe's are refused before the shared table is asked.
        return -1;
    }
    unsigned char block[kHeaderSize + kCommandLength] = {};
    // The request starts with its input and output lengths, four bytes each, which make up the
    // 8-byte header.
    PutLength(block, kCommandLength);
    PutLength(block + 4, kCommandLength);
    unsigned char *area = block + kHeaderSize;
    area[0] = 0x0C;
    area[4] = 0x06;
    area[kRegsOffset] = regs.command;
    area[kRegsOffset + 1] = regs.sector;
    area[kRegsOffset + 2] = regs.feature;
    area[kRegsOffset + 3] = regs.count;
    if (VEMODiskIoctl(fd, VEMO_SCSI_IOCTL_SEND_COMMAND, block) != 0) {
        VLIBC_LOG(LOG_ERR, "marvell ioctl SCSI_IOCTL_SEND_COMMAND error \n");
        return -1;
    }
    if (command == SMART_CMD_CHECK_POWER_MODE) {
        // The count register returns in the byte it was sent in and holds the power mode.
        data[0] = area[kRegsOffset + 3];
    } else if (regs.isDataIn) {
        // The copy ends at 8 + 6 + 512 = 526, inside the 548-byte block.
        memcpy(data, area + kRegsOffset, SMART_BLOCK_SIZE);
    }
    return 0;
}
