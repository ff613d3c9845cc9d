/*
 * Finds the expansion unit whose disk list holds a device path, writes that unit's short display
 * name and returns the disk's position in the list, or -1.
 */
#include <stdio.h>
#include <string.h>

#include "ebox/vemo_ebox.h"

int VEMOEBoxDevUnitNameGet(const char *szDevPath, char *szName, int cbName, EBOX_HOST_INFO *pList)
{
    if (szDevPath == nullptr || szName == nullptr || pList == nullptr) {
        return -1;
    }
    for (EBOX_HOST_INFO *pUnit = pList; pUnit != nullptr; pUnit = pUnit->pNext) {
        const int position =
            pUnit->pDevList != nullptr ? VLIBCSzListFind(pUnit->pDevList, szDevPath) : -1;
        if (position < 0) {
            continue;
        }
        const char *szModel = pUnit->handle.UniqueGet != nullptr
                                  ? pUnit->handle.UniqueGet(&pUnit->handle)
                                  : "Unknown";
        char szFull[32];
        // With the model "Vemora-EK671" and unitSeq 2 this gives "Vemora-EK671-2", and the caller
        // gets "EK671-2".
        snprintf(szFull, sizeof(szFull), "%s-%u", szModel, static_cast<unsigned>(pUnit->unitSeq));
        static const char kPrefix[] = "Vemora-";
        const char *szShort =
            strncmp(szFull, kPrefix, strlen(kPrefix)) == 0 ? szFull + strlen(kPrefix) : szFull;
        // A cbName of 0 or less writes no name, yet the position is still returned.
        if (cbName > 0) {
            snprintf(szName, static_cast<size_t>(cbName), "%s", szShort);
        }
        return position;
    }
    return -1;
}
