// Device-mapper devices and the physical disks behind a device.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_flags.h"
#include "core/vlibc_str.h"
#include "disk/vemo_disk.h"

namespace {

// The major number of "device-mapper" in "/proc/devices": -1 until read.
int gDmMajor = -1;

// Sleeps fall only between listings, so a device that never settles blocks its caller for about 21
// seconds, not 22.
const int kSlaveListings = 22;

// Takes the number from the row that names device-mapper, such as "253 device-mapper". When the
// file cannot be opened or has no such row, gDmMajor stays -1 and the next VEMODiskIsDm call that
// needs it reads the file again.
void DmMajorLoad()
{
    FILE *fp = fopen("/proc/devices", "re");
    if (!fp) {
        VLIBC_LOG(LOG_ERR, "fopen %s failed", "/proc/devices");
        return;
    }
    char szLine[64];
    while (VLIBCProcFgets(szLine, sizeof(szLine), fp)) {
        int major = -1;
        char szName[256];
        // Headings such as "Block devices:" fail the number conversion, so they are skipped like
        // rows of other drivers.
        if (sscanf(szLine, "%d %255s\n", &major, szName) == 2 &&
            strcmp(szName, "device-mapper") == 0) {
            gDmMajor = major;
            break;
        }
    }
    fclose(fp);
}

void InvalidArgumentLog(const char *szCondition)
{
    VLIBC_LOG(LOG_ERR, "Invaild Argument (%s)=[%d]\n", szCondition, 0);
    VLIBC_ERR_SET(VLIBC_ERR_PARAM);
}

// One or two members listed from "slaves/", retried a second apart.
int DmSlavesList(const char *szName, VLIBSzList **ppList)
{
    // Holds the longest name the caller's 4096-byte buffer can pass: 4095 characters, 19 of fixed
    // path and the terminator make 4115.
    char szSlaves[4200];
    snprintf(szSlaves, sizeof(szSlaves), "/sys/block/%s/slaves/", szName);
    // A missing directory fails at once; the retries are only for a member count that has not
    // settled.
    if (VLIBCFileCheckDir(szSlaves) != 1) {
        VLIBC_LOG(LOG_ERR, "slave path is not existed: %s", szSlaves);
        return -1;
    }
    for (int listing = 1; listing <= kSlaveListings; listing++) {
        // Each listing starts empty: a device seen with three members may
        // settle at two.
        VLIBCSzListRemoveAll(*ppList);
        const int n = VLIBCFileEnumDir(szSlaves, nullptr, ppList, VLIBC_FILE_ENUM_DIR);
        // No members, three or more, and a failed listing all lead to another try.
        if (n == 1 || n == 2) {
            return 0;
        }
        if (listing < kSlaveListings) {
            sleep(1);
        }
    }
    VLIBC_LOG(LOG_ERR, "Failed to opendir %s", szSlaves);
    return -1;
}

} // namespace

// Compares the major number in the device's sysfs "dev" file, 253 in "253:0", with the one
// registered for device-mapper. Every failure answers 0, so VEMODiskDmSlaveListGet then treats the
// device as a plain disk.
int VEMODiskIsDm(const char *szDevice)
{
    if (!szDevice) {
        InvalidArgumentLog("((void *)0) != szDevice");
        return 0;
    }
    char szName[32];
    if (VEMODevNameGet(szDevice, szName, sizeof(szName)) < 0) {
        VLIBC_LOG(LOG_ERR, "Failed to get device name of %s", szDevice);
        return 0;
    }
    char szDevFile[96];
    snprintf(szDevFile, sizeof(szDevFile), "/sys/block/%s/dev", szName);
    if (!VLIBCFileIsRegFile(szDevFile)) {
        return 0;
    }
    FILE *fp = fopen(szDevFile, "re");
    if (!fp) {
        VLIBC_LOG(LOG_ERR, "fopen %s failed", szDevFile);
        return 0;
    }
    char szLine[32] = {};
    const bool read = VLIBCProcFgets(szLine, sizeof(szLine), fp) != nullptr;
    fclose(fp);
    if (!read) {
        VLIBC_LOG(LOG_ERR, "Failed to read from %s", szDevFile);
        return 0;
    }
    // The parse below would accept the newline; cutting it keeps the error message on one line.
    szLine[strcspn(szLine, "\n")] = '\0';
    int major = 0;
    int minor = 0;
    if (sscanf(szLine, "%d:%d", &major, &minor) != 2) {
        VLIBC_LOG(LOG_ERR, "content is not major:minor : %s", szLine);
        return 0;
    }
    if (gDmMajor == -1) {
        DmMajorLoad();
    }
    // While the device-mapper major is unknown, no device counts as one.
    return gDmMajor >= 0 && major == gDmMajor ? 1 : 0;
}

// The caller's pointer is written only on success, and the caller then frees the list with
// VLIBCSzListFree. On failure the list is freed here.
int VEMODiskDmSlaveListGet(const char *szDevice, VLIBSzList **ppslDiskList)
{
    if (!szDevice || !ppslDiskList) {
        InvalidArgumentLog(!szDevice ? "(((void *)0) != szDevice)" : "(NULL != ppslDiskList)");
        return -1;
    }
    VLIBSzList *pList = VLIBCSzListAlloc(1024);
    if (!pList) {
        VLIBC_LOG(LOG_ERR, "Failed to alloc disk list");
        return -1;
    }
    char szName[4096];
    if (VEMODevNameGet(szDevice, szName, sizeof(szName)) < 0) {
        VLIBC_LOG(LOG_ERR, "Can't get the device name %s", szDevice);
        VLIBCSzListFree(pList);
        return -1;
    }
    // A "dm-0" built on sda and sdb gives those two names, while a plain "sda" gives a list with
    // just itself.
    const int ret = VEMODiskIsDm(szName) ? DmSlavesList(szName, &pList)
                                         : (VLIBCSzListPush(&pList, szName) < 0 ? -1 : 0);
    if (ret < 0) {
        VLIBCSzListFree(pList);
        return -1;
    }
    *ppslDiskList = pList;
    return 0;
}

int VEMODiskNameGet(const char *szDevice, char *szDiskName, int cbDiskName)
{
    if (cbDiskName <= 0 || !szDiskName || !szDevice) {
        InvalidArgumentLog(cbDiskName <= 0 ? "(0 < cbDiskName)"
                           : !szDiskName   ? "(((void *)0) != szDiskName)"
                                           : "(((void *)0) != szDevice)");
        return -1;
    }
    // Without multipath support sysfs is not consulted, so a device-mapper device keeps its own
    // name here.
    if (!VLIBCConfSupportMultipath()) {
        if (VEMODevNameGet(szDevice, szDiskName, cbDiskName) < 0) {
            VLIBC_LOG(LOG_ERR, "Can't get the device name %s", szDevice);
            return -1;
        }
        return 0;
    }
    VLIBSzList *pList = nullptr;
    if (VEMODiskDmSlaveListGet(szDevice, &pList) < 0) {
        VLIBC_LOG(LOG_ERR, "Failed to disk list from multipath device %s", szDevice);
        return -1;
    }
    // Entry 0 exists because a successful call leaves one or two members, or the pushed name
    // itself. With two members, the first one listed wins.
    snprintf(szDiskName, cbDiskName, "%s", VLIBCSzListGet(pList, 0));
    VLIBCSzListFree(pList);
    return 0;
}

// Expands device-mapper members only with multipath support; otherwise the list holds the bare
// device name alone. With support, a call can block as long as the retries in DmSlavesList do.
int VEMODiskListGet(const char *szDevice, VLIBSzList **ppslDiskList)
{
    if (!szDevice || !ppslDiskList) {
        InvalidArgumentLog(!szDevice ? "(((void *)0) != szDevice)" : "(NULL != ppslDiskList)");
        return -1;
    }
    if (VLIBCConfSupportMultipath()) {
        return VEMODiskDmSlaveListGet(szDevice, ppslDiskList);
    }
    VLIBSzList *pList = VLIBCSzListAlloc(1024);
    if (!pList) {
        VLIBC_LOG(LOG_ERR, "Failed to alloc disk list");
        VLIBC_ERR_SET(VLIBC_ERR_MEMORY);
        return -1;
    }
    char szName[4096];
    if (VEMODevNameGet(szDevice, szName, sizeof(szName)) < 0 ||
        VLIBCSzListPush(&pList, szName) < 0) {
        VLIBC_LOG(LOG_ERR, "Can't get the device name %s", szDevice);
        VLIBCSzListFree(pList);
        return -1;
    }
    *ppslDiskList = pList;
    return 0;
}
