// Enumeration of the expansion-unit hosts under /sys/class/scsi_host.
#include <dirent.h>
#include <fnmatch.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/vlibc_str.h"
#include "ebox/vemo_ebox.h"

namespace {

// The identity texts are kept cut to their fields.
void CopyCut(char (&szField)[32], const char *szValue)
{
    // At most 31 characters are counted, which leaves room for the terminator, and a longer text
    // is cut without an error.
    const size_t cbCopy = strnlen(szValue, sizeof(szField) - 1);
    memcpy(szField, szValue, cbCopy);
    szField[cbCopy] = '\0';
}

} // namespace

// The handle must be filled first, since the texts are read through its slots. A failure can leave
// pDevList allocated, so the caller still has to release the record with VEMOEBoxHostInfoFree.
int VEMOEBoxHostInfoIdentitySet(EBOX_HOST_INFO *pInfo)
{
    if (pInfo == nullptr) {
        return 0;
    }
    EBOX_HANDLE *pHandle = &pInfo->handle;
    char szBuf[512];
    if (pHandle->VendorIdGet == nullptr || !pHandle->VendorIdGet(pHandle, szBuf, sizeof(szBuf))) {
        return 0;
    }
    CopyCut(pInfo->szVendorId, szBuf);
    if (pHandle->DeviceIdGet == nullptr || !pHandle->DeviceIdGet(pHandle, szBuf, sizeof(szBuf))) {
        return 0;
    }
    CopyCut(pInfo->szDeviceId, szBuf);
    pInfo->pDevList = VLIBCSzListAlloc(512);
    if (pInfo->pDevList == nullptr || pHandle->DeviceListGet == nullptr ||
        !pHandle->DeviceListGet(pHandle, szBuf, sizeof(szBuf)) ||
        VLIBCStrSep(szBuf, ",", &pInfo->pDevList) < 0) {
        return 0;
    }
    return VEMOEBoxHostInfoDeepSleepSet(pInfo);
}

int VEMOEBoxHostInfoInit(const char *szHostName, EBOX_HOST_INFO *pInfo)
{
    if (szHostName == nullptr || pInfo == nullptr) {
        return 0;
    }
    const char *szHost = strstr(szHostName, "host");
    if (szHost == nullptr) {
        return 0;
    }
    // "host12" gives 12; a name without digits after "host" gives 0.
    pInfo->hostNo = static_cast<int>(strtol(szHost + strlen("host"), nullptr, 10));
    pInfo->unitSeq = 1;
    snprintf(pInfo->szSysPath, sizeof(pInfo->szSysPath), "%s%s/", VEMO_EBOX_SCSI_HOST_DIR,
             szHostName);
    if (!VEMOEBoxHandleGet(pInfo->szSysPath, &pInfo->handle, pInfo->hostNo)) {
        return 0;
    }
    return VEMOEBoxHostInfoIdentitySet(pInfo);
}

// Returns the number of units, 0 when the merge yields none, or -1 on a null argument or an
// unreadable directory. *ppList must be null or a valid list, because new records are appended to
// it. On 0 it still holds the unmerged host records, which the caller must free.
int VEMOEBoxHostInfoEnum(EBOX_HOST_INFO **ppList)
{
    if (ppList == nullptr) {
        return -1;
    }
    struct dirent **rgEntries = nullptr;
    // The order is by name and not by number, so "host10" comes before "host2".
    const int nEntries = scandir(VEMO_EBOX_SCSI_HOST_DIR, &rgEntries, nullptr, alphasort);
    if (nEntries < 0) {
        return -1;
    }
    EBOX_HOST_INFO **ppTail = ppList;
    while (*ppTail != nullptr) {
        ppTail = &(*ppTail)->pNext;
    }
    for (int i = 0; i < nEntries; ++i) {
        char szName[256];
        snprintf(szName, sizeof(szName), "%s", rgEntries[i]->d_name);
        // The name is already copied, so freeing the entry here covers each path out of the loop
        // body.
        free(rgEntries[i]);
        if (fnmatch("host*", szName, 0) != 0) {
            continue;
        }
        EBOX_HOST_INFO *pInfo = static_cast<EBOX_HOST_INFO *>(calloc(1, sizeof(EBOX_HOST_INFO)));
        if (pInfo == nullptr) {
            continue;
        }
        if (VEMOEBoxHostInfoInit(szName, pInfo)) {
            *ppTail = pInfo;
            // The tail moves only for a record that was kept, so the list has no gaps where a host
            // was dropped.
            ppTail = &pInfo->pNext;
        } else {
            VEMOEBoxHostInfoFree(pInfo);
        }
    }
    free(rgEntries);
    EBOX_HOST_INFO *pUnits = VEMOEBoxHostInfoMerge(*ppList);
    if (pUnits == nullptr) {
        return 0;
    }
    // The merge builds its units from fresh records and handles, so the host list can go without
    // harming them.
    VEMOEBoxHostInfoFree(*ppList);
    *ppList = pUnits;
    int nUnits = 0;
    for (EBOX_HOST_INFO *pUnit = pUnits; pUnit != nullptr; pUnit = pUnit->pNext) {
        ++nUnits;
    }
    return nUnits;
}
