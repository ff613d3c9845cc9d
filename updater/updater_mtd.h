// Flash partition patching for appliances that boot from raw flash: the
// boot images are MTD partitions described by a RedBoot FIS directory, or,
// in the "msys" layout, partitions whose table is set through device
// controls of "/dev/mtd0". The working table is gUPDTMtdPatchTable, filled
// with the flash fields of PATCH_INFO; `part` names the partition in the FIS
// directory, `file` the image in the updater folder.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "updater/updater_bootpatch.h"

// One RedBoot image descriptor as the FIS directory holds it.
struct UPDT_FIS_RECORD {
    char name[16];
    uint32_t start; // flash base
    uint32_t memBase;
    uint32_t size; // partition bytes
    uint32_t entry;
    uint32_t datalen; // image bytes
    char rest[220];
};
static_assert(sizeof(UPDT_FIS_RECORD) == 256);

// One pair of the device map: partition name and its MTD device path.
struct UPDT_MTD_DEVICE {
    char szName[16];
    char szPath[64];
};

#define UPDT_MTD_DEVICE_MAX 15
#define UPDT_MTD_PATCH_MAX 15
#define UPDT_MTD_BACKUP_DIR "b@ckup"
#define UPDT_MTD_SCRATCH "/tmp/imgbuff.tmp"
#define UPDT_MTD_BOOT_LOADER "RedBoot.msys"
#define UPDT_MTD_CONTROL_DEVICE "/dev/mtd0"
#define UPDT_MSYS_PARTS 8
#define UPDT_MSYS_UNITS 967
#define UPDT_MSYS_ERASE_BLOCK 16384

// Device controls of "/dev/mtd0" in the msys layout.
#define UPDT_MSYS_IOCTL_FORMAT 0x40044D18UL   // the number of flash units (u32)
#define UPDT_MSYS_IOCTL_SET_PART 0x40084D19UL // u32 sizes[8], in erase blocks
#define UPDT_MSYS_IOCTL_GET_PART 0x80084D1AUL // u32 pairs[8][2]: partition bytes, data bytes

// The device map, ending at the first empty name; filled by the caller.
extern UPDT_MTD_DEVICE gUPDTMtdDeviceMap[UPDT_MTD_DEVICE_MAX];
// The working table, ending at the first entry without a name; the caller
// fills `part` and `file`.
extern PATCH_INFO gUPDTMtdPatchTable[UPDT_MTD_PATCH_MAX + 1];
// Erase-block size of the flash (set by the table fills).
extern uint32_t gUPDTEraseBlockSize;
// Bytes done and bytes total of the running copies and comparisons: the
// caller sets the total (and resets the bytes done) before the first one.
extern uint64_t gUPDTBytesDone;
extern uint64_t gUPDTBytesTotal;

// The device path of a partition, or NULL.
const char *SzUPDTGetDeviceByName(const char *szName);
// The index of the record named szName (any case) among count, or -1.
int GetIdxByName(const char *szName, const UPDT_FIS_RECORD *pRecords, int count);
// True for RedBoot's bookkeeping partitions.
bool UPDTRedBootFindFisEntry(const char *szName);
// The first two words of "/usr/bin/cksum FILE" (checksum and size); a word
// that cannot be read is left empty. 0, or -1 when cksum does not start.
int UPDTGetFileCksum(const char *szPath, char *szCksum, size_t cbCksum, char *szSize,
                     size_t cbSize);

// Fill the working table from the FIS records: RedBoot layout and msys
// layout. 0 or -1.
int UPDTInitPatchInfo(const UPDT_FIS_RECORD *pRecords, int count);
int UPDTMSysInitPatchInfo(const UPDT_FIS_RECORD *pRecords, int count);
// Moves erase blocks into the partitions whose image does not fit, then
// shifts and resizes the partitions after them. 0 or -1.
int ErrUPDTAdjustPartitionSize(PATCH_INFO *pTable, int count);

// Copies every partition into "{updater folder}/b@ckup/mtd_<name>". 0 or -1.
int UPDTBackupOldPartition(const UPDT_FIS_RECORD *pRecords, int count);
// Writes the msys partitions (at most 8), repartitioning first when an image
// does not fit: *pRepartitioned is 1 once the format has changed the flash,
// also when the repartitioning fails after it. 0 or -1.
int UPDTMSysDoPatch(const UPDT_FIS_RECORD *pRecords, int count, int *pRepartitioned);
// Writes every partition (at most 8) back from its backup, with reformat 1
// first restoring the table of the FIS records. 0 or -1.
int UPDTMSysRollBack(const UPDT_FIS_RECORD *pRecords, int count, int reformat);
// Formats the msys flash and sets its table of 8 sizes. 0 or -1.
int UPDTMSysFormat(const uint32_t *pSizes, int count);
// UPDTMSysFormat that also sets *pFormatted (when not NULL) to 1 as soon as
// the format has changed the flash, even when the table is not set after it.
int UPDTIMSysFormat(const uint32_t *pSizes, int count, int *pFormatted);
// Reads the msys table into 8 records: 8 or -1.
int UPDTMSysGetPartitionInfo(UPDT_FIS_RECORD *pRecords);

// Copies / compares `expected` bytes in blocks of cbBlock, advancing the
// progress P from 60 to 100 with gUPDTBytesDone. 0 or -1 (also for a short
// copy or comparison).
int UPDTCopyFile(const char *szSrc, const char *szDst, long expected, long cbBlock);
int UPDTVerifyFile(const char *szFileA, const char *szFileB, long expected, long cbBlock);
