// Building, sorting and freeing VOL_INFO lists from volume-table rows.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "core/vlibc_err.h"
#include "volume/vemo_fs.h"
#include "volume/vemo_volume.h"

namespace {

// Turns volume-table rows into VOL_INFO records that copy what they need, so the rows stay the
// caller's to free. Internal rows first pass the brick and attribute checks, then each mount point
// is parsed and its file system queried. New records go behind those already in the caller's list;
// sorting is a separate step that relinks the same nodes.
bool IsInternalRow(const VOLTAB_ROW *pRow)
{
    return (pRow->location & (VOLTAB_LOC_INTERNAL | VOLTAB_LOC_EUNIT)) != 0;
}

// Whether an internal row is left out of the lists under the include flags.
bool InternalRowPassedOver(const VOLTAB_ROW *pRow, int include)
{
    // A negative answer is not 1, so a failed brick check keeps the volume listed, whereas a
    // failed attribute read below drops it.
    if (VEMOVolumeIsUsedByGlusterfs(pRow->szMountPoint) == 1 &&
        (include & VOL_INCLUDE_GLUSTER_BRICK) == 0) {
        return true;
    }
    int attr = 0;
    if (VEMOVolumeAttributeGet(pRow->szMountPoint, &attr) < 0) {
        VLIBC_LOG(LOG_ERR, "Failed to get volume attribute over [%s]", pRow->szMountPoint);
        return true;
    }
    return (attr & VOL_ATTR_HIDDEN) != 0 && (include & VOL_INCLUDE_ATTR_HIDDEN) == 0;
}

// Copies szSrc cut to cbDst - 1 bytes.
void CopyCut(char *szDst, size_t cbDst, const char *szSrc)
{
    // Table paths can hold 127 characters but the record's fields 31, so a 40-character device
    // path loses its last 9.
    size_t cb = strnlen(szSrc, cbDst - 1);
    memcpy(szDst, szSrc, cb);
    szDst[cb] = '\0';
}

// Expects a zero-filled record: without file-system data, the sizes, fsInfoValid and writable
// simply stay 0.
void RecordFill(VOL_INFO *pInfo, const VOLTAB_ROW *pRow, const VOL_ID &id)
{
    pInfo->volNum = id.volNum;
    pInfo->volType = id.volType;
    pInfo->container = pRow->container;
    CopyCut(pInfo->szDevPath, sizeof(pInfo->szDevPath), pRow->szDevPath);
    CopyCut(pInfo->szMountPoint, sizeof(pInfo->szMountPoint), pRow->szMountPoint);
    // Set before the query because the zero left by calloc would read as FS_TYPE_FAT.
    pInfo->fsType = FS_TYPE_UNKNOWN;

    FS_INFO *pFS = nullptr;
    if (VEMOFSInfoGet(pRow->szMountPoint, &pFS) < 0) {
        VLIBC_LOG(LOG_ERR, "Failed to get file system information: %s", pRow->szMountPoint);
    }
    if (!pFS) {
        return;
    }
    pInfo->fsInfoValid = 1;
    pInfo->writable = pRow->status != VOLTAB_STATUS_CRASHED && pFS->access == FS_ACCESS_RW;
    pInfo->ullAvailBytes = pFS->ullAvailBytes;
    pInfo->ullTotalBytes = pFS->ullTotalBytes;
    pInfo->fsType = pFS->type;
    VEMOFSInfoFree(pFS);
}

// Exchanges the nodes at *ppA and at *ppB, B lying after A; the link after
// A's new place.
VOL_INFO **NodesSwap(VOL_INFO **ppA, VOL_INFO **ppB)
{
    VOL_INFO *pA = *ppA;
    VOL_INFO *pB = *ppB;
    // Neighbours need their own case: ppB is then &pA->next, and the general exchange below would
    // link each node to itself.
    if (pA->next == pB) {
        pA->next = pB->next;
        pB->next = pA;
        *ppA = pB;
        return &pA->next;
    }
    VOL_INFO *pAfterA = pA->next;
    pA->next = pB->next;
    pB->next = pAfterA;
    *ppA = pB;
    *ppB = pA;
    // The scan resumes behind A, as B has already been compared.
    return &pA->next;
}

} // namespace

int VEMOVolumeInfoListFromTable(VOL_INFO **ppList, const VOLTAB_ROW *pRows, int firstOnly,
                                int include)
{
    if (!ppList) {
        VLIBC_LOG(LOG_ERR, "Bad parameters");
        VLIBC_ERR_SET(0x0D00);
        return -1;
    }
    // Built apart from the caller's list, so a failed allocation frees just the new records and
    // leaves *ppList as it was.
    VOL_INFO *pMade = nullptr;
    for (const VOLTAB_ROW *pRow = pRows; pRow; pRow = pRow->next) {
        if (IsInternalRow(pRow) && InternalRowPassedOver(pRow, include)) {
            continue;
        }
        VOL_ID id = {};
        if (VEMOVolumePathParse(pRow->szMountPoint, &id) < 1) {
            // One bad line must not hide every other volume from the callers
            // that look for room or for volumes in use.
            VLIBC_LOG(LOG_ERR, "Failed to parse volume path: %s", pRow->szMountPoint);
            continue;
        }
        auto *pInfo = static_cast<VOL_INFO *>(calloc(1, sizeof(VOL_INFO)));
        if (!pInfo) {
            VLIBC_LOG(LOG_ERR, "Fail to allocate. errno=%m");
            VLIBC_ERR_SET(0x0200);
            VEMOVolumeInfoListFree(pMade);
            return -1;
        }
        RecordFill(pInfo, pRow, id);
        pInfo->next = pMade;
        pMade = pInfo;
        // Stops at the first row that qualifies in list order, which for enumerated rows is the
        // last such table line.
        if (firstOnly) {
            break;
        }
    }
    VOL_INFO **ppEnd = ppList;
    while (*ppEnd) {
        ppEnd = &(*ppEnd)->next;
    }
    *ppEnd = pMade;
    return 0;
}

int VEMOVolumeTableLocationFilter(VOLTAB_ROW *pRow, void *pUser)
{
    if (!pRow) {
        return VOLTAB_CB_ABORT;
    }
    // Without a mask nothing matches and every row is dropped.
    unsigned mask = pUser ? *static_cast<const unsigned *>(pUser) : 0;
    return (static_cast<unsigned>(pRow->location) & mask) != 0 ? 0 : VOLTAB_CB_DROP;
}

// Puts the smallest remaining number at each position by exchanging nodes: 3, 1, 2 becomes 1, 3,
// 2, then 1, 2, 3. Equal numbers, as of /volume1 and /volumeX1, may change their relative order
// when a smaller one is swapped past them.
VOL_INFO *VEMOVolumeInfoListSort(VOL_INFO *pList)
{
    for (VOL_INFO **ppPos = &pList; *ppPos; ppPos = &(*ppPos)->next) {
        VOL_INFO **ppScan = &(*ppPos)->next;
        while (*ppScan) {
            if ((*ppScan)->volNum < (*ppPos)->volNum) {
                ppScan = NodesSwap(ppPos, ppScan);
            } else {
                ppScan = &(*ppScan)->next;
            }
        }
    }
    return pList;
}

void VEMOVolumeInfoListFree(VOL_INFO *pList)
{
    while (pList) {
        VOL_INFO *pNext = pList->next;
        free(pList);
        pList = pNext;
    }
}
