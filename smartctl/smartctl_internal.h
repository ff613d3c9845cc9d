// What the command interfaces share: the ATA registers of each command code.
#pragma once

// The registers of one ATA command.
struct SMART_ATA_REGS {
    unsigned char command;
    unsigned char sector; // sector number, LBA low for SMART
    unsigned char feature;
    unsigned char count;
    int isDataIn; // 512 bytes come back
    int isSmart;  // SMART (B0h) with LBA mid 4Fh and LBA high C2h
};

// The registers of the codes that every ATA-speaking interface implements
// (0-4, 6-8, 26): 1, or 0 for any other code.
int VEMOSmartAtaRegsGet(int command, SMART_ATA_REGS *pRegs);

struct sg_io_hdr;

// 1 when an SG_IO reply carries a SCSI status other than GOOD, a host error
// or a driver error other than "sense data follows", else 0. For a command
// whose status is its answer (`isStatusAnswer` non-zero) only the host and
// driver errors count.
int VEMOSgIoIsRejected(const struct sg_io_hdr *pHdr, int isStatusAnswer);

// The ioctl requests the interfaces send.
#define VEMO_HDIO_DRIVE_CMD 0x031F
#define VEMO_HDIO_GET_IDENTITY 0x030D
#define VEMO_SG_IO 0x2285
#define VEMO_SCSI_IOCTL_SEND_COMMAND 1
