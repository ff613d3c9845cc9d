// Freeing disk records and lists, and removing nodes by a predicate.
#include <stdlib.h>
#include <string.h>

#include "disk/vemo_disk.h"

// Releases disk records and lists, filters a list in place and tests device paths. A node owns its
// record, so both go together.
void VEMODiskInfoFree(DISK_INFO *pDisk) { free(pDisk); }

void VEMODiskInfoListFree(DISK_INFO_LIST *pList)
{
    while (pList) {
        DISK_INFO_LIST *pNext = pList->next;
        VEMODiskInfoFree(pList->pDisk);
        free(pList);
        pList = pNext;
    }
}

int VEMODiskInfoListRemoveIf(DISK_INFO_LIST **ppList, int (*pfnRemove)(DISK_INFO_LIST *))
{
    if (!ppList || !pfnRemove) {
        return 0;
    }
    int nKept = 0;
    // ppLink addresses the pointer that leads to the current node, so removing the head needs no
    // case of its own.
    DISK_INFO_LIST **ppLink = ppList;
    while (*ppLink) {
        DISK_INFO_LIST *pNode = *ppLink;
        if (pfnRemove(pNode)) {
            *ppLink = pNode->next;
            VEMODiskInfoFree(pNode->pDisk);
            free(pNode);
        } else {
            nKept++;
            ppLink = &pNode->next;
        }
    }
    return nKept;
}

// A predicate for VEMODiskInfoListRemoveIf: nodes without a record are removed too.
int VEMODiskListFilterSysd(DISK_INFO_LIST *pNode)
{
    return !pNode || !pNode->pDisk || VEMODiskSysdCheck(pNode->pDisk->szDevPath) == 1;
}

int VEMODiskSysdCheck(const char *szDevPath)
{
    if (!szDevPath) {
        return 0;
    }
    // Other paths give 2, not 0, so callers must compare with 1.
    return strstr(szDevPath, "sysd") ? 1 : 2;
}

const char *VEMODiskDevPrefixSkip(const char *szDevPath)
{
    if (!szDevPath) {
        return nullptr;
    }
    return strncmp(szDevPath, "/dev/", 5) == 0 ? szDevPath + 5 : szDevPath;
}
