// SCSI commands of SAS and virtual disks over SG_IO.
#include <scsi/sg.h>
#include <string.h>

#include "core/vlibc_err.h"
#include "smartctl/smartctl_internal.h"
#include "smartctl/vemo_disk_io.h"
#include "smartctl/vemo_smart.h"

namespace {

const int kSenseSize = 32;
const unsigned int kTimeoutMs = 30000;

// One table row. CDB bytes that a row does not list are zero, and the direction is seen from the
// host.
struct SasCommand {
    unsigned char cdb[10];
    int direction;
    unsigned int length;
};

// The CDB, direction and transfer length of codes 10-25.
const SasCommand kSasCommands[] = {
    {{0x12, 0x00, 0x00, 0x00, 0x24}, SG_DXFER_FROM_DEV, 36},              // 10
    {{0x12, 0x01, 0x80, 0x00, 0xFC}, SG_DXFER_FROM_DEV, 252},             // 11
    {{0x4D, 0x00, 0x43, 0, 0, 0, 0, 0x00, 0x40}, SG_DXFER_FROM_DEV, 512}, // 12
    {{0x4D, 0x00, 0x42, 0, 0, 0, 0, 0x00, 0x38}, SG_DXFER_FROM_DEV, 512}, // 13
    {{0x4D, 0x00, 0x45, 0, 0, 0, 0, 0x00, 0x40}, SG_DXFER_FROM_DEV, 512}, // 14
    {{0x4D, 0x00, 0x4D, 0, 0, 0, 0, 0x00, 0x10}, SG_DXFER_FROM_DEV, 512}, // 15
    {{0x4D, 0x00, 0x55, 0, 0, 0, 0, 0x00, 0x14}, SG_DXFER_FROM_DEV, 512}, // 16
    {{0x4D, 0x00, 0x50, 0, 0, 0, 0, 0x01, 0x94}, SG_DXFER_FROM_DEV, 512}, // 17
    {{0x15, 0x11, 0x00, 0x00, 0x18}, SG_DXFER_TO_DEV, 24},                // 18
    {{0x1A, 0x00, 0x1C, 0x00, 0x40}, SG_DXFER_FROM_DEV, 512},             // 19
    {{0x1A, 0x00, 0x5C, 0x00, 0x40}, SG_DXFER_FROM_DEV, 512},             // 20
    {{0x1A, 0x00, 0x0A, 0x00, 0x40}, SG_DXFER_FROM_DEV, 512},             // 21
    {{0x03, 0x00, 0x00, 0x00, 0x12}, SG_DXFER_FROM_DEV, 512},             // 22
    {{0x1B, 0x01, 0x00, 0x00, 0x00}, SG_DXFER_NONE, 0},                   // 23
    {{0x35}, SG_DXFER_NONE, 0},                                           // 24
    {{0x00}, SG_DXFER_NONE, 0},                                           // 25
};

} // namespace

int sas_command_interface(int fd, int command, unsigned char *data)
{
    // This range check also guards the table index below.
    if (command < SMART_CMD_INQUIRY || command > SMART_CMD_TEST_UNIT_READY) {
        VLIBC_LOG(LOG_ERR, "sas_command_interface unknown command:%d", command);
        return -1;
    }
    // Rows must stay in code order, since the code is the index: code 18 picks row 8, the MODE
    // SELECT entry.
    const SasCommand &c = kSasCommands[command - SMART_CMD_INQUIRY];
    // A copy, because the table is const and START STOP UNIT changes a byte.
    unsigned char cdb[10];
    memcpy(cdb, c.cdb, sizeof(cdb));
    if (command == SMART_CMD_INQUIRY_SERIAL) {
        // After the call, a page code of 80h in byte 1 can then only come from the reply, not from
        // older contents.
        data[1] = 0;
    }
    if (command == SMART_CMD_START_STOP_UNIT) {
        // Bit 0 of CDB byte 4 is START: data[0] = 1 starts the unit, while 0 or a null data stops
        // it.
        cdb[4] = data != nullptr ? (data[0] & 1) : 0;
    }
    unsigned char sense[kSenseSize] = {};
    sg_io_hdr_t hdr = {};
    hdr.interface_id = 'S';
    hdr.dxfer_direction = c.direction;
    // This is the room offered, not the amount asked for: code 12 requests 40h = 64 bytes in its
    // CDB but has a length of 512, so data must hold 512 bytes.
    hdr.dxfer_len = c.length;
    hdr.dxferp = c.length != 0 ? data : nullptr;
    // Each CDB goes out as 10 bytes, the shorter commands padded with zeros.
    hdr.cmd_len = sizeof(cdb);
    hdr.cmdp = cdb;
    hdr.mx_sb_len = kSenseSize;
    hdr.sbp = sense;
    hdr.timeout = kTimeoutMs;
    // Success here means only that the request was carried out; the device's own verdict is in hdr
    // and is checked next.
    if (VEMODiskIoctl(fd, VEMO_SG_IO, &hdr) < 0) {
        VLIBC_LOG(LOG_ERR, "ioctl SG_IO failed. command:%d", command);
        return -1;
    }
    // TEST UNIT READY answers with its status.
    if (VEMOSgIoIsRejected(&hdr, command == SMART_CMD_TEST_UNIT_READY)) {
        VLIBC_LOG(LOG_ERR, "sas command %d rejected: status 0x%x host 0x%x driver 0x%x", command,
                  hdr.status, hdr.host_status, hdr.driver_status);
        return -1;
    }
    if (command == SMART_CMD_TEST_UNIT_READY) {
        // A ready disk gives 0 (GOOD). Any other status, such as 2 for CHECK CONDITION, is also a
        // successful call, so callers must look at data[0].
        data[0] = hdr.status;
    }
    return 0;
}
