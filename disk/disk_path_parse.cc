// Where a device sits, as a DISK_PATH.
#include <stdio.h>
#include <string.h>

#include "core/vlibc_err.h"
#include "disk/vemo_disk.h"
#include "external/vemo_external.h"

namespace {

// Position (0 or more) of an expansion-unit disk ("/dev/sdra") in its unit's
// device list, -1 when no unit lists it.
int DiskEBoxPositionGet(const char *szDevPath)
{
    // Needed only as a place for the unit's name; the position is the result.
    char szName[32];
    return VEMODiskEBoxNameGet(szDevPath, szName, sizeof(szName));
}

// The number of a partition-free expansion-unit name ("sdra" -> 0 for its
// first unit disk, "sdr" -> the slot itself).
int EunitIndexGet(const char *szDisk, int slot)
{
    const char *szLetters = strncmp(szDisk, "sd", 2) == 0 ? szDisk + 2 : szDisk;
    // A single letter names no disk within a unit, so the slot serves as the number.
    if (strlen(szLetters) == 1) {
        return slot;
    }
    char szDevPath[32];
    snprintf(szDevPath, sizeof(szDevPath), "/dev/%s", szDisk);
    const int position = DiskEBoxPositionGet(szDevPath);
    // Positions count from 0 and the index from 1: the first listed disk gives 1, and 0 means that
    // no unit lists it.
    return position < 0 ? 0 : position + 1;
}

} // namespace

// Returns 0 with *pPath filled, or -1 with *pPath unchanged, as the result is built in a local
// copy first.
int VEMODiskPathParse(const char *szDevice, DISK_PATH *pPath)
{
    if (!szDevice || !pPath) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    const DISK_PORT_TYPE portType = VEMOExternalDiskPortCheck(szDevice);
    if (portType == DISK_PORT_NONE) {
        VLIBC_LOG(LOG_ERR, "bad paramters: unknown device, disk path: %s", szDevice);
        return -1;
    }
    const char *szName = strncmp(szDevice, "/dev/", 5) == 0 ? szDevice + 5 : szDevice;
    char szDisk[32] = {};
    // For "sda2" szDisk becomes "sda" and the partition 2; for "sda" the partition is 0.
    const int partition = VEMODiskPartitionNumGet(szName, szDisk, sizeof(szDisk));
    int container;
    // Port types without a container class count as internal instead of failing the parse.
    if (VEMODiskPortToContainer(portType, &container) < 0) {
        container = DISK_CONTAINER_INTERNAL;
    }
    // The values follow the member order of DISK_PATH, so a change there must be carried over
    // here.
    DISK_PATH path = {0, container, 0, partition, -1};
    // These types are only logged; the parse goes on.
    if (portType == DISK_PORT_BOOT || portType == DISK_PORT_ISD || portType == DISK_PORT_BLOCKED) {
        VLIBC_LOG(LOG_ERR, "Unknown diskType");
    }
    if (portType == DISK_PORT_EUNIT) {
        const char *szLetters = strncmp(szDisk, "sd", 2) == 0 ? szDisk + 2 : szDisk;
        // The first letter after "sd" gives the slot, counted from 1: "sdra" has slot 18.
        path.slot = szLetters[0] - 'a' + 1;
        path.index = EunitIndexGet(szDisk, path.slot);
    } else if (strstr(szDevice, "nvc")) {
        if (VEMODiskIndexAndSlotGet(szDevice, &path.index, &path.pciSlot) < 0) {
            VLIBC_LOG(LOG_ERR, "get disk index and slot fail");
            return -1;
        }
    } else if (strstr(szDevice, "sysd")) {
        // szDisk has lost its partition by now, so "sysd3p2" is read as "sysd3" and gives 3.
        if (sscanf(szDisk, "sysd%d", &path.index) != 1) {
            VLIBC_LOG(LOG_ERR, "failed to parse %s index from %s", "sysd", szDevice);
            return -1;
        }
    } else {
        // VEMODiskNameToIndex counts from 0 and stops at the first character that is not a small
        // letter, so "sda" and "sda2" both give 1.
        path.index = VEMODiskNameToIndex(szName) + 1;
    }
    *pPath = path;
    return 0;
}
