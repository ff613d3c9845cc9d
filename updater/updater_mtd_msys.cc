// The msys flash controller's partition table, set and read through device
// controls of "/dev/mtd0" (through the board I/O layer, which tests replace).
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include "external/vemo_board_io.h"
#include "updater/updater_mtd.h"

// Sets and reads the controller's table of eight partitions. Setting takes two controls in a fixed
// order, the format and then the sizes, and a failure between them leaves the flash formatted
// without its new table. Callers that must know this use the variant with the flag. Reading names
// its records by position from gUPDTMtdPatchTable, so the names there have to be filled in first.
int UPDTMSysFormat(const uint32_t *pSizes, int count)
{
    return UPDTIMSysFormat(pSizes, count, nullptr);
}

// Sizes are in erase blocks, not bytes. *pFormatted is set to 1 but never cleared here, so the
// caller sets it to 0 beforehand.
int UPDTIMSysFormat(const uint32_t *pSizes, int count, int *pFormatted)
{
    if (pSizes == nullptr || count != UPDT_MSYS_PARTS) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    int fd = open(UPDT_MTD_CONTROL_DEVICE, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        syslog(LOG_ERR, "%s(%d): failed to open /dev/mtd0, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    uint32_t units = UPDT_MSYS_UNITS;
    uint32_t sizes[UPDT_MSYS_PARTS];
    // The count check above makes this fixed-size copy of eight entries valid.
    memcpy(sizes, pSizes, sizeof(sizes));
    int rc = -1;
    if (VEMOBoardIoctl(fd, UPDT_MSYS_IOCTL_FORMAT, &units) != 0) {
        syslog(LOG_ERR, "%s(%d): failed to format, errno = %d", __func__, __LINE__, errno);
    } else {
        // From here on the flash no longer holds the old table.
        if (pFormatted != nullptr) {
            *pFormatted = 1;
        }
        if (VEMOBoardIoctl(fd, UPDT_MSYS_IOCTL_SET_PART, sizes) != 0) {
            syslog(LOG_ERR, "%s(%d): failed to partition, errno = %d", __func__, __LINE__, errno);
        } else {
            rc = 0;
        }
    }
    close(fd);
    return rc;
}

int UPDTMSysGetPartitionInfo(UPDT_FIS_RECORD *pRecords)
{
    if (pRecords == nullptr) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    int fd = open(UPDT_MTD_CONTROL_DEVICE, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        syslog(LOG_ERR, "%s(%d): fail to open /dev/mtd0, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    uint32_t pairs[UPDT_MSYS_PARTS][2] = {};
    int ret = VEMOBoardIoctl(fd, UPDT_MSYS_IOCTL_GET_PART, pairs);
    close(fd);
    if (ret != 0) {
        syslog(LOG_ERR, "%s(%d): fail to get partition information, errno = %d", __func__, __LINE__,
               errno);
        return -1;
    }
    // The pairs carry no start address, so it is summed up from the sizes: partitions of 16384 and
    // 32768 bytes put the third one at 49152.
    uint32_t start = 0;
    for (int i = 0; i < UPDT_MSYS_PARTS; i++) {
        UPDT_FIS_RECORD &record = pRecords[i];
        memset(&record, 0, sizeof(record));
        const char *szPart = gUPDTMtdPatchTable[i].part;
        if (szPart != nullptr) {
            // A name of 16 characters fills the field without a NUL, so readers must limit
            // themselves to the field's size.
            strncpy(record.name, szPart, sizeof(record.name));
        }
        record.start = start;
        record.size = pairs[i][0];
        record.datalen = pairs[i][1];
        start += record.size;
    }
    return UPDT_MSYS_PARTS;
}
