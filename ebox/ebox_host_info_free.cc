/*
 * Releases host or unit lists with their disk lists and chained chip handles.
 */
#include <stdlib.h>

#include "ebox/vemo_ebox.h"

void VEMOEBoxHandleListFree(EBOX_HANDLE *pChip)
{
    while (pChip != nullptr) {
        EBOX_HANDLE *pNext = pChip->pNext;
        free(pChip);
        pChip = pNext;
    }
}

void VEMOEBoxHostInfoFree(EBOX_HOST_INFO *pList)
{
    while (pList != nullptr) {
        EBOX_HOST_INFO *pNext = pList->pNext;
        if (pList->pDevList != nullptr) {
            VLIBCSzListFree(pList->pDevList);
        }
        // The first handle is embedded in the record, so only those behind it are freed
        // separately.
        VEMOEBoxHandleListFree(pList->handle.pNext);
        free(pList);
        pList = pNext;
    }
}
