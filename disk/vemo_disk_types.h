// The disk records that other folders pass around: where a disk is attached
// (port type), the container class of its port, where it sits, and its
// identity record with the list that holds such records. The operations on
// them are in disk/vemo_disk.h.
#pragma once
#include <stdint.h>

// Where a disk is attached: the answer of VEMOExternalDiskPortCheck.
typedef int DISK_PORT_TYPE;
enum {
    DISK_PORT_NONE = 0,     // not classified, also every failure
    DISK_PORT_INTERNAL = 1, // internal bay
    DISK_PORT_ESATA = 2,
    DISK_PORT_EUNIT = 3, // expansion unit
    DISK_PORT_USB = 4,
    DISK_PORT_BOOT = 5,     // "vemoboot" names
    DISK_PORT_ISD = 6,      // "isd" names
    DISK_PORT_M2 = 7,       // M.2 slot or cache port
    DISK_PORT_OTHER = 8,    // other "sd" disk, no mask bit matched
    DISK_PORT_MMC = 9,      // "mmcblk" names
    DISK_PORT_BLOCKED = 10, // M.2 SATA device its adapter card does not support
    DISK_PORT_SYSD = 11,    // "sysd" names
};

// The container class of a port type, one bit each; callers select kinds of
// disks with masks of these bits.
typedef int DISK_CONTAINER;
enum {
    DISK_CONTAINER_INTERNAL = 1,
    DISK_CONTAINER_EUNIT = 2,
    DISK_CONTAINER_USB = 4,
    DISK_CONTAINER_ESATA = 8,
    DISK_CONTAINER_M2 = 32,
    DISK_CONTAINER_SYSD = 128,
};

// Where a disk sits.
struct DISK_PATH {
    int index;     // 1-based disk number; ATA port of an M.2 device; the "sysd" number
    int container; // the DISK_CONTAINER bit
    int slot;      // expansion-unit slot (a = 1), else 0
    int partition; // 0 for a whole disk
    int pciSlot;   // PCI slot of an M.2 device on an adapter card, else -1
};

// One disk's identity record: one zeroed heap block.
struct DISK_INFO {
    DISK_PATH path;
    char szName[16];      // kernel name without "/dev/" and partition
    char szDevPath[128];  // "/dev/" and the name
    char szModel[128];    // model text from sysfs, trimmed
    uint64_t ullSize;     // bytes
    int temperature;      // 0 when not read
    int isSecureErasing;  // 1 while a secure erase runs
    int logicalBlockSize; // bytes; 0 while a secure erase runs
};

// A singly linked list of records; the list owns them.
struct DISK_INFO_LIST {
    DISK_INFO *pDisk;
    DISK_INFO_LIST *next;
};