// One disk's identity record from sysfs.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/vlibc_err.h"
#include "core/vlibc_flags.h"
#include "core/vlibc_str.h"
#include "disk/vemo_disk.h"

namespace {

// The disk's size in bytes from its sectors of 512 bytes.
bool DiskSizeRead(const char *szDevPath, uint64_t *pSize)
{
    // Only the part after the last slash names the sysfs folder, so "/dev/sda" leads to
    // /sys/block/sda/size.
    const char *szLast = strrchr(szDevPath, '/');
    char szPath[256];
    snprintf(szPath, sizeof(szPath), "/sys/block/%s/size", szLast ? szLast + 1 : szDevPath);
    FILE *fp = fopen(szPath, "re");
    if (!fp) {
        VLIBC_LOG(LOG_ERR, "Failed to open %s", szPath);
        return false;
    }
    // sysfs counts in 512-byte units whatever the disk's logical block size: a count of 2048 gives
    // 1048576 bytes.
    unsigned long long sectors = 0;
    const int scanned = fscanf(fp, "%llu", &sectors);
    fclose(fp);
    if (scanned != 1) {
        VLIBC_LOG(LOG_ERR, "Failed to get size\n");
        return false;
    }
    *pSize = sectors * 512;
    return true;
}

// Takes the bare device name, without "/dev/". *pBlockSize is left alone on failure.
bool LogicalBlockSizeRead(const char *szName, int *pBlockSize)
{
    char szPath[256];
    snprintf(szPath, sizeof(szPath), "%s/%s/%s", "/sys/block", szName, "queue/logical_block_size");
    FILE *fp = fopen(szPath, "re");
    if (!fp) {
        VLIBC_LOG(LOG_ERR, "Fail to fopen [%s]. errno=%m", szPath);
        return false;
    }
    char szLine[128] = {};
    const bool read = VLIBCProcFgets(szLine, sizeof(szLine), fp) != nullptr;
    fclose(fp);
    if (!read) {
        return false;
    }
    *pBlockSize = static_cast<int>(strtol(szLine, nullptr, 10));
    return true;
}

// Fills the record; false when it cannot be built.
bool DiskInfoFill(const char *szDevice, DISK_INFO *pDisk)
{
    // The path is parsed from the name as given, before the partition number is cut off, because
    // the parsed path has a partition field.
    if (VEMODiskPathParse(szDevice, &pDisk->path) < 0) {
        VLIBC_LOG(LOG_ERR, "Failed to parse disk path %s", szDevice);
        return false;
    }
    char szDisk[128];
    if (VEMODiskPartitionNumRemove(szDevice, szDisk, sizeof(szDisk)) < 0) {
        return false;
    }
    char szDevPath[128];
    const char *szName;
    // Both spellings end as a full path for the helpers and a bare name for sysfs: "/dev/sda" and
    // "sda" each give "/dev/sda" and "sda".
    if (strncmp(szDisk, "/dev", 4) == 0) {
        snprintf(szDevPath, sizeof(szDevPath), "%s", szDisk);
        // A lone "/dev" ends at index 4, so the name points at its terminator and not past it.
        szName = szDisk[4] == '\0' ? szDisk + 4 : szDisk + 5;
    } else {
        // 122 characters, the five of "/dev/" and the terminator fill the 128 bytes exactly.
        snprintf(szDevPath, sizeof(szDevPath), "/dev/%.122s", szDisk);
        szName = szDisk;
    }
    snprintf(pDisk->szName, sizeof(pDisk->szName), "%.15s", szName);
    // An unknown model is not fatal and leaves an empty string, while an unreadable size rejects
    // the disk.
    if (VEMOLnxDiskModelGet(szDevPath, pDisk->szModel, sizeof(pDisk->szModel)) < 0) {
        pDisk->szModel[0] = '\0';
    }
    if (!DiskSizeRead(szDevPath, &pDisk->ullSize)) {
        return false;
    }
    // During a secure erase the block size is not read and stays 0 from calloc, so such a disk
    // still gets a record.
    if (VEMODiskIsSecureErasing(szDevPath)) {
        pDisk->isSecureErasing = 1;
    } else if (!LogicalBlockSizeRead(szName, &pDisk->logicalBlockSize)) {
        VLIBC_LOG(LOG_ERR, "Fail to get disk logical block size");
        return false;
    }
    snprintf(pDisk->szDevPath, sizeof(pDisk->szDevPath), "%s", szDevPath);
    return true;
}

} // namespace

// Returns 1 and a zero-initialised, then filled record that the caller must release with
// VEMODiskInfoFree. On failure it returns -1 and leaves *ppDisk unwritten.
int VEMODiskInfoGet(const char *szDevice, DISK_INFO **ppDisk)
{
    if (!szDevice || !ppDisk) {
        VLIBC_LOG(LOG_ERR, "bad paramters");
        return -1;
    }
    DISK_INFO *pDisk = static_cast<DISK_INFO *>(calloc(1, sizeof(DISK_INFO)));
    if (!pDisk) {
        VLIBC_LOG(LOG_ERR, "Failed to calloc for %s, errno=%m", szDevice);
        return -1;
    }
    if (!DiskInfoFill(szDevice, pDisk)) {
        free(pDisk);
        return -1;
    }
    *ppDisk = pDisk;
    return 1;
}

// Builds the record as VEMODiskInfoGet does and adds the temperature, which stays 0 on a virtual
// platform.
int VEMODiskInfoGetWithTemp(const char *szDevice, DISK_INFO **ppDisk)
{
    if (!szDevice || !ppDisk) {
        VLIBC_LOG(LOG_ERR, "bad paramters");
        return -1;
    }
    const int ret = VEMODiskInfoGet(szDevice, ppDisk);
    if (ret < 0) {
        VLIBC_LOG(LOG_ERR, "fail to get disk information");
        return ret;
    }
    if (!VLIBCConfIsVirtualPlatform()) {
        (*ppDisk)->temperature = VEMODiskTemperatureGet((*ppDisk)->szDevPath);
    }
    return ret;
}
