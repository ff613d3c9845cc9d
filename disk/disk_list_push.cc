// Appending a record at the tail of a disk list.
#include <stdlib.h>

#include "core/vlibc_err.h"
#include "disk/vemo_disk.h"

// The node keeps pDisk itself, not a copy. On -1 the list is unchanged.
int VEMODiskInfoListPush(DISK_INFO_LIST **ppList, DISK_INFO *pDisk)
{
    if (!ppList || !pDisk) {
        return -1;
    }
    DISK_INFO_LIST *pNode = static_cast<DISK_INFO_LIST *>(calloc(1, sizeof(DISK_INFO_LIST)));
    if (!pNode) {
        VLIBC_LOG(LOG_ERR, "Failed to allocate, errno=%m");
        return -1;
    }
    pNode->pDisk = pDisk;
    DISK_INFO_LIST **ppLink = ppList;
    // Walking the links instead of the nodes makes an empty list no special case: the head is then
    // the link to fill.
    while (*ppLink) {
        ppLink = &(*ppLink)->next;
    }
    *ppLink = pNode;
    return 0;
}
