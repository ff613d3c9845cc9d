// Merging the per-host records into one record per expansion unit: the
// leading host (EMID "0") carries the unit, the unit's further hosts become
// chip handles chained behind the unit's handle in EMID order.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_str.h"
#include "ebox/vemo_ebox.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace {

// EMIDs already read during one merge, by record: the ordered insert of
// the further hosts asks for them again and again.
using EmidCache = std::unordered_map<const EBOX_HOST_INFO *, long>;

const char kDevPrefix[] = "/dev/";

// The unit's sequence number: the 1-based position of the first sequence
// entry that begins the name of the unit's first disk; 0 for none.
int UnitSeqOf(const char *szFirstDev, const VLIBSzList *pSeqList)
{
    // An item that is no device path ("" from a list that begins with a
    // comma) matches no entry.
    if (strncmp(szFirstDev, kDevPrefix, strlen(kDevPrefix)) != 0) {
        return 0;
    }
    const char *szName = szFirstDev + strlen(kDevPrefix);
    for (int i = 0; i < pSeqList->nItem; ++i) {
        const char *szEntry = VLIBCSzListGet(pSeqList, i);
        if (strncmp(szName, szEntry, strlen(szEntry)) == 0) {
            return i + 1;
        }
    }
    return 0;
}

int EmidOf(EBOX_HOST_INFO *pInfo, long *pEmid, EmidCache *pCache)
{
    if (pCache != nullptr) {
        const auto found = pCache->find(pInfo);
        if (found != pCache->end()) {
            *pEmid = found->second;
            return 1;
        }
    }
    char szEmid[32];
    if (!VEMOEBoxHostInfoDeviceEMIDGet(&pInfo->handle, szEmid, sizeof(szEmid))) {
        VLIBC_LOG(LOG_ERR, "Failed to get EMID of %s", pInfo->szSysPath);
        return 0;
    }
    *pEmid = strtol(szEmid, nullptr, 10);
    if (pCache != nullptr) {
        (*pCache)[pInfo] = *pEmid;
    }
    return 1;
}

// Inserts a further host in front of the first record of a greater EMID.
int FurtherInsert(EBOX_HOST_INFO **ppList, EBOX_HOST_INFO *pCopy, EmidCache *pCache)
{
    long emidCopy = 0;
    EBOX_HOST_INFO **ppAt = ppList;
    while (*ppAt != nullptr) {
        long emidAt = 0;
        if (!EmidOf(*ppAt, &emidAt, pCache) || !EmidOf(pCopy, &emidCopy, pCache)) {
            return 0;
        }
        if (emidAt > emidCopy) {
            break;
        }
        ppAt = &(*ppAt)->pNext;
    }
    pCopy->pNext = *ppAt;
    *ppAt = pCopy;
    return 1;
}

int UnitFill(EBOX_HOST_INFO *pCopy, const VLIBSzList *pSeqList)
{
    if (!VEMOEBoxUnitHandleGet(pCopy->szSysPath, &pCopy->handle, pCopy->hostNo) ||
        !VEMOEBoxHandleGet(pCopy->szSysPath, pCopy->handle.pNext, pCopy->hostNo)) {
        return 0;
    }
    pCopy->pDevList = VLIBCSzListAlloc(512);
    char szList[512];
    if (pCopy->pDevList == nullptr ||
        !VEMOEBoxDeviceListGet(&pCopy->handle, szList, sizeof(szList)) ||
        VLIBCStrSep(szList, ",", &pCopy->pDevList) < 0) {
        return 0;
    }
    pCopy->unitSeq = 1;
    if (pSeqList != nullptr) {
        if (pCopy->pDevList->nItem < 1) {
            return 0;
        }
        pCopy->unitSeq = UnitSeqOf(VLIBCSzListGet(pCopy->pDevList, 0), pSeqList);
    }
    return 1;
}

// What the merge compares of a unit: its first chip's "sata_host" and
// "port_no", read once (unreadable ones never match).
struct UnitKeys {
    EBOX_HOST_INFO *pUnit;
    int hasSataHost;
    char szSataHost[32];
    int hasPortNo;
    char szPortNo[32];
};

std::vector<UnitKeys> UnitKeysOf(EBOX_HOST_INFO *pUnits)
{
    std::vector<UnitKeys> keys;
    for (EBOX_HOST_INFO *pUnit = pUnits; pUnit != nullptr; pUnit = pUnit->pNext) {
        UnitKeys k = {};
        k.pUnit = pUnit;
        EBOX_HANDLE *pFirst = pUnit->handle.pNext;
        if (pFirst != nullptr) {
            k.hasSataHost = VEMOEBoxSataHostGet(pFirst, k.szSataHost, sizeof(k.szSataHost));
            k.hasPortNo = VEMOEBoxPortNoGet(pFirst, k.szPortNo, sizeof(k.szPortNo));
        }
        keys.push_back(k);
    }
    return keys;
}

// Hangs a further host's chip behind the unit it belongs to: the first
// unit of the same "sata_host", else of the same "port_no"; false when no
// unit took it.
bool ChipAttach(const std::vector<UnitKeys> &units, EBOX_HANDLE *pChip, const char *szSataHost)
{
    for (const UnitKeys &unit : units) {
        if (unit.hasSataHost && strcmp(unit.szSataHost, szSataHost) == 0) {
            if (VEMOEBoxHostInfoChipAppend(unit.pUnit, pChip)) {
                return true;
            }
            break;
        }
    }
    char szPortNo[32];
    if (!VEMOEBoxPortNoGet(pChip, szPortNo, sizeof(szPortNo))) {
        return false;
    }
    for (const UnitKeys &unit : units) {
        if (unit.hasPortNo && strcmp(unit.szPortNo, szPortNo) == 0) {
            return VEMOEBoxHostInfoChipAppend(unit.pUnit, pChip) != 0;
        }
    }
    return false;
}

int ListAdd(EBOX_HOST_INFO **ppList, const EBOX_HOST_INFO *pHost, const VLIBSzList *pSeqList,
            EmidCache *pCache);

// The sequence file lies in /tmp under a fixed name: only a regular file
// of root, reached without a link, is read (any user could plant a link or
// a FIFO there; only root can replace root's file in the sticky /tmp).
bool SeqFileTrusted()
{
    struct stat st;
    if (lstat(VEMO_EBOX_SEQ_FILE, &st) != 0) {
        return false;
    }
    if (VLIBCFileTmpTrustedAt(VEMO_EBOX_SEQ_FILE) != 1) {
        VLIBC_LOG(LOG_ERR, "ignore %s: not a regular file of root", VEMO_EBOX_SEQ_FILE);
        return false;
    }
    return true;
}

} // namespace

int VEMOEBoxHostInfoIsLeader(EBOX_HOST_INFO *pInfo)
{
    char szEmid[32];
    return pInfo != nullptr &&
           VEMOEBoxHostInfoDeviceEMIDGet(&pInfo->handle, szEmid, sizeof(szEmid)) &&
           strcmp(szEmid, "0") == 0;
}

int VEMOEBoxHostInfoChipAppend(EBOX_HOST_INFO *pUnit, EBOX_HANDLE *pChip)
{
    if (pUnit == nullptr || pChip == nullptr) {
        return 0;
    }
    char szList[512];
    if (!VEMOEBoxDeviceListGet(pChip, szList, sizeof(szList)) ||
        VLIBCStrSep(szList, ",", &pUnit->pDevList) < 0) {
        return 0;
    }
    pChip->pNext = nullptr;
    EBOX_HANDLE **ppTail = &pUnit->handle.pNext;
    while (*ppTail != nullptr) {
        ppTail = &(*ppTail)->pNext;
    }
    *ppTail = pChip;
    return 1;
}

int VEMOEBoxHostInfoListAdd(EBOX_HOST_INFO **ppList, const EBOX_HOST_INFO *pHost,
                            const VLIBSzList *pSeqList)
{
    return ListAdd(ppList, pHost, pSeqList, nullptr);
}

namespace {

int ListAdd(EBOX_HOST_INFO **ppList, const EBOX_HOST_INFO *pHost, const VLIBSzList *pSeqList,
            EmidCache *pCache)
{
    if (ppList == nullptr || pHost == nullptr) {
        return 0;
    }
    const int isLeader = VEMOEBoxHostInfoIsLeader(const_cast<EBOX_HOST_INFO *>(pHost));
    EBOX_HOST_INFO *pCopy = static_cast<EBOX_HOST_INFO *>(calloc(1, sizeof(EBOX_HOST_INFO)));
    if (pCopy == nullptr) {
        return 0;
    }
    memcpy(pCopy->szVendorId, pHost->szVendorId, sizeof(pCopy->szVendorId));
    memcpy(pCopy->szDeviceId, pHost->szDeviceId, sizeof(pCopy->szDeviceId));
    memcpy(pCopy->szSysPath, pHost->szSysPath, sizeof(pCopy->szSysPath));
    pCopy->hostNo = pHost->hostNo;
    pCopy->deepSleepSupport = pHost->deepSleepSupport;
    int added = 0;
    if (!isLeader) {
        added = VEMOEBoxHandleGet(pCopy->szSysPath, &pCopy->handle, pCopy->hostNo) &&
                FurtherInsert(ppList, pCopy, pCache);
    } else if (UnitFill(pCopy, pSeqList)) {
        EBOX_HOST_INFO **ppTail = ppList;
        while (*ppTail != nullptr) {
            ppTail = &(*ppTail)->pNext;
        }
        *ppTail = pCopy;
        added = 1;
    }
    if (!added) {
        if (pCache != nullptr) {
            pCache->erase(pCopy);
        }
        pCopy->pNext = nullptr;
        VEMOEBoxHostInfoFree(pCopy);
    }
    return added;
}

} // namespace

EBOX_HOST_INFO *VEMOEBoxHostInfoMerge(EBOX_HOST_INFO *pHostList)
{
    if (pHostList == nullptr) {
        return nullptr;
    }
    VLIBSzList *pSeqList = nullptr;
    char szSeq[512];
    if (SeqFileTrusted() &&
        VLIBCFileGetKeyValue(VEMO_EBOX_SEQ_FILE, "eunitseq", szSeq, sizeof(szSeq), 0) > 0) {
        pSeqList = VLIBCSzListAlloc(4);
        if (pSeqList == nullptr) {
            VLIBC_LOG(LOG_ERR, "no mem space available.");
            return nullptr;
        }
        if (VLIBCStrSep(szSeq, ",", &pSeqList) < 0) {
            VLIBC_LOG(LOG_ERR, "failed to parse host sequence.");
            VLIBCSzListFree(pSeqList);
            return nullptr;
        }
    }
    EBOX_HOST_INFO *pUnits = nullptr;
    EBOX_HOST_INFO *pFurther = nullptr;
    EmidCache emids;
    for (EBOX_HOST_INFO *pHost = pHostList; pHost != nullptr; pHost = pHost->pNext) {
        const int added = VEMOEBoxHostInfoIsLeader(pHost)
                              ? ListAdd(&pUnits, pHost, pSeqList, nullptr)
                              : ListAdd(&pFurther, pHost, nullptr, &emids);
        if (!added) {
            VLIBC_LOG(LOG_ERR, "failed to merge host %u", pHost->hostNo);
        }
    }
    const std::vector<UnitKeys> unitKeys = UnitKeysOf(pUnits);
    for (EBOX_HOST_INFO *pHost = pUnits != nullptr ? pFurther : nullptr; pHost != nullptr;
         pHost = pHost->pNext) {
        EBOX_HANDLE *pChip = static_cast<EBOX_HANDLE *>(calloc(1, sizeof(EBOX_HANDLE)));
        char szSataHost[32];
        if (pChip == nullptr || !VEMOEBoxHandleGet(pHost->szSysPath, pChip, pHost->hostNo) ||
            !VEMOEBoxSataHostGet(pChip, szSataHost, sizeof(szSataHost)) ||
            !ChipAttach(unitKeys, pChip, szSataHost)) {
            free(pChip);
        }
    }
    VEMOEBoxHostInfoFree(pFurther);
    if (pSeqList != nullptr) {
        VLIBCSzListFree(pSeqList);
    }
    return pUnits;
}
