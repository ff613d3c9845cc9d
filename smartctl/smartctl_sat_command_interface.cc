// SMART through SCSI-ATA translation: ATA PASS-THROUGH(16) over SG_IO.
#include <scsi/sg.h>
#include <string.h>

#include "core/vlibc_err.h"
#include "smartctl/smartctl_internal.h"
#include "smartctl/vemo_disk_io.h"
#include "smartctl/vemo_smart.h"

namespace {

const int kSenseSize = 32;
const unsigned int kTimeoutMs = 20000;

} // namespace

int sat_command_interface(int fd, int command, unsigned char *data)
{
    if (command == SMART_CMD_PASS_THROUGH_PROBE) {
        // The probe succeeds without asking the device, so it says nothing about whether
        // translation works.
        return 0;
    }
    SMART_ATA_REGS regs;
    if (!VEMOSmartAtaRegsGet(command, &regs)) {
        VLIBC_LOG(LOG_ERR, "unknown command:%d \n", command);
        return -1;
    }
    unsigned char cdb[16] = {};
    cdb[0] = 0x85;
    // The protocol sits in bits 1 to 4: 4 (PIO data-in) gives 0x08, 3 (no data) gives 0x06.
    cdb[1] = (regs.isDataIn ? 4 : 3) << 1;
    // 0x0E says that data comes from the device, counted in blocks by the count field. 0x0C
    // transfers nothing, and 0x2C adds the bit that returns the registers as sense data.
    cdb[2] = command == SMART_CMD_CHECK_POWER_MODE ? 0x2C : (regs.isDataIn ? 0x0E : 0x0C);
    // Only the low halves of the registers are filled; the bytes before them, for 48-bit commands,
    // stay zero.
    cdb[4] = regs.feature;
    cdb[6] = regs.count;
    cdb[8] = regs.sector;
    if (regs.isSmart) {
        // Drives accept a SMART command only with this signature in LBA mid and high.
        cdb[10] = 0x4F;
        cdb[12] = 0xC2;
    }
    cdb[14] = regs.command;

    // The reply lands here first, so the caller's data is unchanged when the command fails.
    unsigned char buffer[SMART_BLOCK_SIZE] = {};
    unsigned char sense[kSenseSize] = {};
    sg_io_hdr_t hdr = {};
    hdr.interface_id = 'S';
    hdr.dxfer_direction = regs.isDataIn ? SG_DXFER_FROM_DEV : SG_DXFER_NONE;
    hdr.dxfer_len = regs.isDataIn ? SMART_BLOCK_SIZE : 0;
    hdr.dxferp = regs.isDataIn ? buffer : nullptr;
    hdr.cmd_len = sizeof(cdb);
    hdr.cmdp = cdb;
    hdr.mx_sb_len = kSenseSize;
    hdr.sbp = sense;
    hdr.timeout = kTimeoutMs;
    if (VEMODiskIoctl(fd, VEMO_SG_IO, &hdr) != 0) {
        VLIBC_LOG(LOG_ERR, "sat ioctl HDIO_DRIVE_CMD error \n");
        return -1;
    }
    // CHECK POWER MODE asks for CHECK CONDITION to get its registers back.
    if (VEMOSgIoIsRejected(&hdr, command == SMART_CMD_CHECK_POWER_MODE)) {
        VLIBC_LOG(LOG_ERR, "sat command %d rejected: status 0x%x host 0x%x driver 0x%x", command,
                  hdr.status, hdr.host_status, hdr.driver_status);
        return -1;
    }
    if (command == SMART_CMD_CHECK_POWER_MODE) {
        // Sense byte 13 is the count register: 8 header bytes, then byte 5 of the ATA descriptor.
        // With a shorter reply data[0] keeps the caller's value and the call still returns 0.
        if (hdr.sb_len_wr > 13) {
            data[0] = sense[13];
        }
    } else if (regs.isDataIn) {
        memcpy(data, buffer, SMART_BLOCK_SIZE);
    }
    return 0;
}
