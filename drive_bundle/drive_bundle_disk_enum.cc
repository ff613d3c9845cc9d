// The maker's own drives or the bundle SSDs among the enumerated disks.
#include "core/vlibc_err.h"
#include "disk/vemo_disk.h"
#include "drive_bundle/vemo_drive_bundle.h"

namespace {

// The removal routine hands its predicate only a node, so the wanted kind travels through this
// variable. It must be set before DiskNotOfKind runs, and being per thread it keeps parallel
// enumerations apart.
thread_local int gKind; // the kind of the enumeration running, for the predicate

// Predicate: 1 for a disk not of the kind.
int DiskNotOfKind(DISK_INFO_LIST *pNode)
{
    // The record is used without a NULL test because the sysd pass has already dropped nodes
    // without one.
    const char *szDevPath = pNode->pDisk->szDevPath;
    if (gKind == DRIVE_BUNDLE_KIND_SSD) {
        const int rc = VEMOSsdBundleIsBundleSsd(szDevPath);
        if (rc < 0) {
            VLIBC_LOG(LOG_ERR, "Failed to check if %s is bundle ssd", szDevPath);
        }
        // A failed check (-1) also removes the disk.
        return rc != 1;
    }
    const int rc = VEMODiskIsVemora(szDevPath);
    if (rc < 0) {
        VLIBC_LOG(LOG_ERR, "Failed to check if %s is bundle drive", szDevPath);
    }
    return rc != 1;
}

} // namespace

int VEMODriveBundleDiskEnum(DISK_INFO_LIST **ppList, int kind)
{
    if (!ppList) {
        VLIBC_LOG(LOG_ERR, "Invalid input arguments");
        return -1;
    }
    // The mask is 1 + 2 + 32 + 128 = 163, which leaves out USB (4) and eSATA (8).
    const int filter =
        DISK_CONTAINER_INTERNAL | DISK_CONTAINER_EUNIT | DISK_CONTAINER_M2 | DISK_CONTAINER_SYSD;
    DISK_INFO_LIST *pList = nullptr;
    const int rc = VEMODiskInfoEnumCached(&filter, &pList);
    if (rc < 0) {
        VLIBC_LOG(LOG_ERR, "Failed to enum all disk");
        return rc;
    }
    int count = VEMODiskInfoListRemoveIf(&pList, VEMODiskListFilterSysd);
    // Any other kind skips this pass and keeps all disks left so far.
    if (count > 0 && (kind == DRIVE_BUNDLE_KIND_SSD || kind == DRIVE_BUNDLE_KIND_DRIVE)) {
        gKind = kind;
        count = VEMODiskInfoListRemoveIf(&pList, DiskNotOfKind);
    }
    // With nothing left, *ppList stays unwritten, so callers must go by the count.
    if (count < 1) {
        VEMODiskInfoListFree(pList);
        return 0;
    }
    *ppList = pList;
    return count;
}

int VEMODriveBundleDriveEnum(DISK_INFO_LIST **ppList)
{
    return VEMODriveBundleDiskEnum(ppList, DRIVE_BUNDLE_KIND_DRIVE);
}

int VEMODriveBundleSsdEnum(DISK_INFO_LIST **ppList)
{
    return VEMODriveBundleDiskEnum(ppList, DRIVE_BUNDLE_KIND_SSD);
}
