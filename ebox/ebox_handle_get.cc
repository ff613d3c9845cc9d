// Chip and unit handles of an expansion-unit host.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/vlibc_err.h"
#include "ebox/ebox_internal.h"

namespace {

// Zeroing leaves the slots null, which the callers test for before use. Semid becomes -1 because 0
// can be a real semaphore id.
void HandleReset(EBOX_HANDLE *pHandle)
{
    memset(pHandle, 0, sizeof(*pHandle));
    pHandle->Semid = -1;
}

// Must follow HandleReset, which would wipe these fields. A missing semaphore is only logged, so
// the handle is still handed out, with its other fields usable.
void HandleFinish(const char *szHostDir, EBOX_HANDLE *pHandle, int hostNo)
{
    pHandle->hostIndex = hostNo;
    snprintf(pHandle->szGpioPath, sizeof(pHandle->szGpioPath), "%s%s", szHostDir,
             VEMO_EBOX_GPIO_FILE);
    snprintf(pHandle->szInfoPath, sizeof(pHandle->szInfoPath), "%s%s", szHostDir,
             VEMO_EBOX_INFO_FILE);
    if (!VEMOEBox3xxxSemGet(pHandle, &pHandle->Semid)) {
        VLIBC_LOG(LOG_ERR, "init public member Semid fail\n");
    }
}

// The directory's "vemo_pm_info" value of one key, 32 bytes.
int HostKeyGet(const char *szHostDir, const char *szKey, char (&szValue)[32])
{
    char szInfo[4096];
    snprintf(szInfo, sizeof(szInfo), "%s%s", szHostDir, VEMO_EBOX_INFO_FILE);
    return VEMOEBoxInfoValueGet(szKey, szInfo, szValue, sizeof(szValue));
}

} // namespace

// The number may stand anywhere in the text, and a null id matches no family.
int VEMOEBoxIs3xxx(const char *szDeviceId)
{
    return szDeviceId != nullptr &&
           (strstr(szDeviceId, "3726") != nullptr || strstr(szDeviceId, "3826") != nullptr);
}

int VEMOEBoxIs9705(const char *szDeviceId)
{
    return szDeviceId != nullptr && strstr(szDeviceId, "9705") != nullptr;
}

// A host passes only with a non-empty disk list, so VEMOEBoxHandleGet refuses a host without
// disks.
int VEMOEBoxHostCheck(const char *szHostDir)
{
    if (szHostDir == nullptr || !VEMOEBoxIsSupported()) {
        return 0;
    }
    char szInfo[4096];
    snprintf(szInfo, sizeof(szInfo), "%s%s", szHostDir, VEMO_EBOX_INFO_FILE);
    char szList[512] = "";
    return VEMOEBoxInfoValueGet("vemo_device_list", szInfo, szList, sizeof(szList)) &&
           szList[0] != '\0';
}

// The check comes before the reset, so a refused directory leaves *pHandle untouched, while a
// later failure leaves it reset. The reset also clears pNext, so a handle that is already chained
// must be linked again by the caller.
int VEMOEBoxHandleGet(const char *szHostDir, EBOX_HANDLE *pHandle, int hostNo)
{
    if (szHostDir == nullptr || pHandle == nullptr || !VEMOEBoxHostCheck(szHostDir)) {
        return 0;
    }
    HandleReset(pHandle);
    char szDeviceId[32];
    char szEmid[32];
    char szUnique[32];
    if (!HostKeyGet(szHostDir, "deviceid", szDeviceId) || !HostKeyGet(szHostDir, "EMID", szEmid) ||
        !HostKeyGet(szHostDir, "Unique", szUnique)) {
        return 0;
    }
    const int isLeader = strcmp(szEmid, "0") == 0;
    if (VEMOEBoxIs3xxx(szDeviceId)) {
        VEMOIEBoxSlots3xxx(pHandle, isLeader, szUnique);
    } else if (VEMOEBoxIs9705(szDeviceId)) {
        VEMOIEBoxSlots9705(pHandle, isLeader, szUnique);
    } else {
        return 0;
    }
    HandleFinish(szHostDir, pHandle, hostNo);
    return 1;
}

// Builds the unit's own handle plus one zeroed handle behind it, which the merge then fills as the
// first chip. The caller owns that second handle, and VEMOEBoxHostInfoFree releases it through
// handle.pNext. A chain already hanging on pHandle would be lost here.
int VEMOEBoxUnitHandleGet(const char *szHostDir, EBOX_HANDLE *pHandle, int hostNo)
{
    if (szHostDir == nullptr || pHandle == nullptr) {
        return 0;
    }
    HandleReset(pHandle);
    char szDeviceId[32];
    if (!HostKeyGet(szHostDir, "deviceid", szDeviceId)) {
        return 0;
    }
    if (!VEMOEBoxIs3xxx(szDeviceId) && !VEMOEBoxIs9705(szDeviceId)) {
        return 0;
    }
    VEMOIEBoxSlotsUnit(pHandle);
    HandleFinish(szHostDir, pHandle, hostNo);
    pHandle->pNext = static_cast<EBOX_HANDLE *>(calloc(1, sizeof(EBOX_HANDLE)));
    return pHandle->pNext != nullptr;
}
