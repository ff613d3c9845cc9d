// Records of all disks of some kinds, live from sysfs or from the cache of
// the last enumeration, and the writer of that cache.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_flags.h"
#include "core/vlibc_proc.h"
#include "core/vlibc_szlist.h"
#include "disk/vemo_disk.h"
#include "ebox/vemo_ebox.h"
#include "external/vemo_external.h"

namespace {

// Collects disk records by port type, either live or from a file of fixed-size records kept from
// the last saved enumeration. Saving packs the records into a temporary file and renames it over
// the cache. Cached reading unpacks and filters them, and goes live when the daemon is not
// running, the file cannot be opened or no record is selected. Packing and unpacking share one
// table of offsets, so they must change together. A returned list belongs to the caller.
const char kEnumDetailTmp[] = VEMO_DISK_ENUM_DETAIL_LIST ".tmp";

// Field offsets of a cache record.
enum {
    // The distance to the next offset is the room of a string field: 16 bytes for the name (20 to
    // 36), 128 for the device path (36 to 164) and 128 for the model (164 to 292). The matching
    // arrays of DISK_INFO must not outgrow these, since their sizeof is used for copying.
    kOffIndex = 0,
    kOffPciSlot = 4,
    kOffContainer = 8,
    kOffSlot = 12,
    kOffPartition = 16,
    kOffName = 20,
    kOffDevPath = 36,
    kOffModel = 164,
    // Written as 0 and not read back. Its four bytes put the 64-bit size at 296, a multiple of 8.
    kOffReserved = 292,
    kOffSize = 296,
    kOffTemperature = 304,
    // The last field ends at byte 312, so the record size must be at least that.
    kOffBlockSize = 308,
};

// The value goes out in the host's own byte order, so a reader must share that order and the size
// of int.
void PutInt(unsigned char *pRec, int off, int value) { memcpy(pRec + off, &value, sizeof(value)); }

// A string field of a zeroed record: at most cbField - 1 bytes, so the
// terminator is always there.
void PutStr(unsigned char *pRec, int off, const char *szValue, size_t cbField)
{
    memcpy(pRec + off, szValue, strnlen(szValue, cbField - 1));
}

// Copied and not cast, as a byte buffer promises no alignment for an int.
int GetInt(const unsigned char *pRec, int off)
{
    int value;
    memcpy(&value, pRec + off, sizeof(value));
    return value;
}

// A string field, cut to its size with a terminator whatever the file holds;
// the bytes after the terminator are zero.
void GetStr(const unsigned char *pRec, int off, int cbField, char *szOut)
{
    const size_t cb = strnlen(reinterpret_cast<const char *>(pRec + off), cbField - 1);
    memset(szOut, 0, static_cast<size_t>(cbField));
    memcpy(szOut, pRec + off, cb);
}

// A null list holds nothing, so a caller may leave either sleep list unset.
bool ListHolds(const DISK_SLEEP_NODE *pNode, const char *szDevPath)
{
    for (; pNode; pNode = pNode->next) {
        if (strncmp(pNode->szDevPath, szDevPath, sizeof(pNode->szDevPath)) == 0) {
            return true;
        }
    }
    return false;
}

// isAllSleep of 1 overrides the lists. Otherwise each list is consulted only for its own port
// type, and a disk of another type counts as awake.
bool DiskSleeps(const DISK_SLEEP_INFO *pSleep, DISK_PORT_TYPE type, const char *szDevPath)
{
    if (pSleep->isAllSleep == 1) {
        return true;
    }
    if (!pSleep->pEunit && !pSleep->pUsb) {
        VLIBC_LOG(LOG_ERR, "EUNIT hibernation check parameter error!!");
        return false;
    }
    return (type == DISK_PORT_EUNIT && ListHolds(pSleep->pEunit, szDevPath)) ||
           (type == DISK_PORT_USB && ListHolds(pSleep->pUsb, szDevPath));
}

// Gives 0 where no temperature is read: on virtual platforms, for USB and other ports, and for
// disks listed as asleep. A null pSleep skips the sleep check.
int DiskTemperature(DISK_PORT_TYPE type, const DISK_SLEEP_INFO *pSleep, const char *szDevPath)
{
    if (VLIBCConfIsVirtualPlatform() || type == DISK_PORT_USB || type == DISK_PORT_OTHER) {
        return 0;
    }
    if (pSleep && DiskSleeps(pSleep, type, szDevPath)) {
        return 0;
    }
    return VEMODiskTemperatureGet(szDevPath);
}

// Enumerates the port types in order into one list: the sum of the counts,
// or -1 (and no list) when any type fails.
int EnumPorts(const DISK_PORT_TYPE *pTypes, int nTypes, const DISK_SLEEP_INFO *pSleep,
              DISK_INFO_LIST **ppList)
{
    // The types append to one local list, handed over only after the last has succeeded. A failure
    // therefore frees the records of the earlier types as well and leaves *ppList as it was.
    DISK_INFO_LIST *pList = nullptr;
    int total = 0;
    for (int i = 0; i < nTypes; i++) {
        const int n = VEMODiskInfoEnumByPort(&pList, pTypes[i], pSleep);
        if (n < 0) {
            VEMODiskInfoListFree(pList);
            return -1;
        }
        total += n;
    }
    *ppList = pList;
    return total;
}

// The live answer of the cached enumeration, with its log line on failure.
int EnumLive(const int *pFilter, DISK_INFO_LIST **ppList, const char *szWhy)
{
    const int n = DiskInfoEnum(pFilter, ppList);
    if (n < 0) {
        VLIBC_LOG(LOG_ERR, "%s", szWhy);
    }
    return n;
}

// The cache as a stream, when it is a regular file of root's that nobody
// else may write; else NULL.
FILE *EnumDetailOpen()
{
    const int fd = VLIBCFileTmpTrustedOpen(VEMO_DISK_ENUM_DETAIL_LIST);
    if (fd < 0) {
        return nullptr;
    }
    FILE *fp = fdopen(fd, "rb");
    if (!fp) {
        // fdopen takes over the descriptor only when it succeeds, so a failure leaves it to be
        // closed here.
        close(fd);
    }
    return fp;
}

// The cached records of the filter's kinds: their number, or -1 after a
// failed read.
int EnumDetailRead(FILE *fp, const int *pFilter, DISK_INFO_LIST **ppList)
{
    struct stat st;
    if (fstat(fileno(fp), &st) != 0) {
        return -1;
    }
    // Counts whole records only: a file of two records and ten more bytes gives 2.
    const long count = st.st_size / VEMO_DISK_ENUM_DETAIL_SIZE;
    DISK_INFO_LIST *pList = nullptr;
    int selected = 0;
    for (long i = 0; i < count; i++) {
        unsigned char rec[VEMO_DISK_ENUM_DETAIL_SIZE];
        if (fread(rec, sizeof(rec), 1, fp) != 1) {
            if (ferror(fp)) {
                VLIBC_LOG(LOG_ERR, "fread fail");
                VEMODiskInfoListFree(pList);
                return -1;
            }
            // The file ended sooner than its size promised. The records read so far are kept,
            // while a real read error discards them.
            break;
        }
        // The filter is a mask of container bits, tested on the raw record before anything is
        // allocated. A null filter selects every record.
        if (pFilter && (GetInt(rec, kOffContainer) & *pFilter) == 0) {
            continue;
        }
        DISK_INFO *pDisk = static_cast<DISK_INFO *>(calloc(1, sizeof(DISK_INFO)));
        if (!pDisk) {
            VEMODiskInfoListFree(pList);
            return -1;
        }
        VEMODiskInfoEnumDetailUnpack(rec, pDisk);
        // This state is not part of the record, so it is asked afresh for each disk.
        pDisk->isSecureErasing = VEMODiskIsSecureErasing(pDisk->szDevPath);
        if (VEMODiskInfoListPush(&pList, pDisk) != 0) {
            // A record that was not pushed is not yet part of the list, so it is freed apart from
            // it.
            VEMODiskInfoFree(pDisk);
            VEMODiskInfoListFree(pList);
            return -1;
        }
        selected++;
    }
    *ppList = pList;
    return selected;
}

} // namespace

// Appends one port type's disks to *ppList and returns how many were added. A disk whose record
// cannot be built is logged and skipped, so the count may be lower than the number of names. After
// a failed push the disks added so far stay in the list, for the caller to free.
int VEMODiskInfoEnumByPort(DISK_INFO_LIST **ppList, DISK_PORT_TYPE type,
                           const DISK_SLEEP_INFO *pSleep)
{
    if (!ppList) {
        return -1;
    }
    // A host without units or SAS gives an empty success, since one -1 would make EnumPorts fail
    // for all types.
    if (type == DISK_PORT_EUNIT && !VEMOEBoxIsSupported() && !VLIBCConfSupportSas()) {
        return 0;
    }
    VLIBSzList *pslNames = VLIBCSzListAlloc(1024);
    if (!pslNames || VEMOExternalDiskPortEnum(type, &pslNames) != 0) {
        VLIBC_LOG(LOG_ERR, "unable to enum internal sata devices, errno=0x%X", VLIBCErrGet());
        VLIBCSzListFree(pslNames);
        return -1;
    }
    // Finding no internal disk is an error, except on hosts where one of these three settings
    // holds.
    if (type == DISK_PORT_INTERNAL && pslNames->nItem == 0) {
        VLIBCSzListFree(pslNames);
        return VLIBCConfUsbmolde() || VLIBCConfSupportDualHead() || VLIBCConfRootOnIsolatedDisk()
                   ? 0
                   : -1;
    }
    int appended = 0;
    for (int i = 0; i < pslNames->nItem; i++) {
        const char *szName = VLIBCSzListGet(pslNames, i);
        DISK_INFO *pDisk = nullptr;
        if (VEMODiskInfoGet(szName, &pDisk) < 0 || !pDisk) {
            VLIBC_LOG(LOG_ERR, "Failed to get disk information %s", szName);
            continue;
        }
        pDisk->temperature = DiskTemperature(type, pSleep, pDisk->szDevPath);
        if (VEMODiskInfoListPush(ppList, pDisk) != 0) {
            VEMODiskInfoFree(pDisk);
            VLIBCSzListFree(pslNames);
            return -1;
        }
        appended++;
    }
    VLIBCSzListFree(pslNames);
    return appended;
}

// Turns the filter's container bits into port types. A null filter selects all six, and a filter
// with none of these bits gives 0 and an empty list.
int DiskInfoEnum(const int *pFilter, DISK_INFO_LIST **ppList)
{
    if (!ppList) {
        VLIBC_LOG(LOG_ERR, "bad parameters");
        return -1;
    }
    struct KindPort {
        int container;
        DISK_PORT_TYPE type;
    };
    static const KindPort kOrder[] = {
        {DISK_CONTAINER_INTERNAL, DISK_PORT_INTERNAL},
        {DISK_CONTAINER_EUNIT, DISK_PORT_EUNIT},
        {DISK_CONTAINER_M2, DISK_PORT_M2},
        {DISK_CONTAINER_USB, DISK_PORT_USB},
        {DISK_CONTAINER_ESATA, DISK_PORT_ESATA},
        {DISK_CONTAINER_SYSD, DISK_PORT_SYSD},
    };
    // One place for each row of kOrder; a row added there needs a larger array here.
    DISK_PORT_TYPE aTypes[6];
    int nTypes = 0;
    for (const KindPort &k : kOrder) {
        if (!pFilter || (*pFilter & k.container) != 0) {
            aTypes[nTypes++] = k.type;
        }
    }
    // No sleep information is passed, so a sleeping disk's temperature is not held back here.
    return EnumPorts(aTypes, nTypes, nullptr, ppList);
}

int VEMODiskInfoEnumCached(const int *pFilter, DISK_INFO_LIST **ppList)
{
    if (!ppList) {
        VLIBC_LOG(LOG_ERR, "Bad parameters");
        return -1;
    }
    // Any result but 1 counts as not running, and the cache is then not even opened.
    if (VLIBCProcIsProcAlive(VEMO_DISK_ENUM_DETAIL_DAEMON) != 1) {
        return EnumLive(pFilter, ppList, "DiskInfoEnum failed");
    }
    FILE *fp = EnumDetailOpen();
    if (!fp) {
        return EnumLive(pFilter, ppList, "can't find enumlist_det, try to diskInfoEnum failed");
    }
    DISK_INFO_LIST *pList = nullptr;
    const int n = EnumDetailRead(fp, pFilter, &pList);
    fclose(fp);
    // A cache that fails while being read is an error and is not retried live.
    if (n < 0) {
        return -1;
    }
    // Either the file was empty or the filter matched nothing. pList is null then, so there is
    // nothing to free before going live.
    if (n == 0) {
        return EnumLive(pFilter, ppList,
                        "SZF_ENUM_DETAIL_LIST disk count is 0, and try to diskInfoEnum failed");
    }
    *ppList = pList;
    return n;
}

// Reverses VEMODiskInfoEnumDetailPack. The reserved field is ignored, and isSecureErasing is left
// for the caller to set.
void VEMODiskInfoEnumDetailUnpack(const unsigned char *pRec, DISK_INFO *pDisk)
{
    pDisk->path.index = GetInt(pRec, kOffIndex);
    pDisk->path.pciSlot = GetInt(pRec, kOffPciSlot);
    pDisk->path.container = GetInt(pRec, kOffContainer);
    pDisk->path.slot = GetInt(pRec, kOffSlot);
    pDisk->path.partition = GetInt(pRec, kOffPartition);
    GetStr(pRec, kOffName, sizeof(pDisk->szName), pDisk->szName);
    GetStr(pRec, kOffDevPath, sizeof(pDisk->szDevPath), pDisk->szDevPath);
    GetStr(pRec, kOffModel, sizeof(pDisk->szModel), pDisk->szModel);
    memcpy(&pDisk->ullSize, pRec + kOffSize, sizeof(pDisk->ullSize));
    pDisk->temperature = GetInt(pRec, kOffTemperature);
    pDisk->logicalBlockSize = GetInt(pRec, kOffBlockSize);
}

// Starts from a zeroed record, so the string tails and any bytes past the last field are written
// as zeros. A 0 means the stream took the record; buffered data can still fail at the flush.
int VEMODiskInfoEnumDetailPack(FILE *fp, const DISK_INFO *pDisk)
{
    if (!fp || !pDisk) {
        return -1;
    }
    unsigned char rec[VEMO_DISK_ENUM_DETAIL_SIZE] = {};
    PutInt(rec, kOffIndex, pDisk->path.index);
    PutInt(rec, kOffPciSlot, pDisk->path.pciSlot);
    PutInt(rec, kOffContainer, pDisk->path.container);
    PutInt(rec, kOffSlot, pDisk->path.slot);
    PutInt(rec, kOffPartition, pDisk->path.partition);
    PutStr(rec, kOffName, pDisk->szName, sizeof(pDisk->szName));
    PutStr(rec, kOffDevPath, pDisk->szDevPath, sizeof(pDisk->szDevPath));
    PutStr(rec, kOffModel, pDisk->szModel, sizeof(pDisk->szModel));
    PutInt(rec, kOffReserved, 0);
    memcpy(rec + kOffSize, &pDisk->ullSize, sizeof(pDisk->ullSize));
    PutInt(rec, kOffTemperature, pDisk->temperature);
    PutInt(rec, kOffBlockSize, pDisk->logicalBlockSize);
    return fwrite(rec, sizeof(rec), 1, fp) == 1 ? 0 : -1;
}

int VEMODiskInfoEnumListSave(const DISK_SLEEP_INFO *pSleep)
{
    // SYSD disks come before USB and ESATA here but last in DiskInfoEnum, so cached and live lists
    // can differ in order.
    static const DISK_PORT_TYPE kOrder[] = {DISK_PORT_INTERNAL, DISK_PORT_EUNIT, DISK_PORT_M2,
                                            DISK_PORT_SYSD,     DISK_PORT_USB,   DISK_PORT_ESATA};
    DISK_INFO_LIST *pList = nullptr;
    // The enumeration comes before any file is touched, so its failure leaves the old cache in
    // place.
    const int total = EnumPorts(kOrder, 6, pSleep, &pList);
    if (total < 0) {
        return -1;
    }
    // Created afresh, never through a link planted at the name.
    const int fd = VLIBCFileTmpOpen(kEnumDetailTmp, O_WRONLY | O_TRUNC, 0644);
    FILE *fp = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!fp) {
        if (fd >= 0) {
            close(fd);
        }
        VLIBC_LOG(LOG_ERR, "fail to save enumlist, device is busy....\n");
        VEMODiskInfoListFree(pList);
        return total;
    }
    bool written = true;
    for (DISK_INFO_LIST *p = pList; p && written; p = p->next) {
        written = VEMODiskInfoEnumDetailPack(fp, p->pDisk) == 0;
    }
    VEMODiskInfoListFree(pList);
    // The call stands before the "&&", so flush and close run even after an earlier failure.
    // Buffered bytes may fail only at this point, which must be known before the rename.
    written = fflush(fp) == 0 && written;
    written = fclose(fp) == 0 && written;
    if (!written) {
        // The old cache stays; a truncated one would hide disks.
        VLIBC_LOG(LOG_ERR, "Failed to write %s", kEnumDetailTmp);
        unlink(kEnumDetailTmp);
        return -1;
    }
    // The rename replaces the name in one step, so a reader opens either the old list or the new
    // one, not a half-written file.
    if (rename(kEnumDetailTmp, VEMO_DISK_ENUM_DETAIL_LIST) != 0) {
        VLIBC_LOG(LOG_WARNING, "Failed to rename %s into %s.", kEnumDetailTmp,
                  VEMO_DISK_ENUM_DETAIL_LIST);
        unlink(kEnumDetailTmp);
        return -1;
    }
    return 0;
}
