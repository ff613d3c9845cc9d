// The working table of a flash upgrade: which partitions are written, how
// many erase blocks each image needs, and the moves of erase blocks between
// partitions when an image outgrows its own.
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "boot/vemo_boot.h"
#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_proc.h"
#include "updater/updater_mtd.h"
#include "updater/updater_settings.h"
#include "updater/updater_util.h"

PATCH_INFO gUPDTMtdPatchTable[UPDT_MTD_PATCH_MAX + 1];
uint32_t gUPDTEraseBlockSize;

namespace {

// The image's path in the updater folder and its length; false when missing.
bool ImageFind(const PATCH_INFO *pEntry, char *szPath, size_t cbPath, uint64_t *pLength)
{
    struct stat st;
    if (pEntry->file == nullptr || !UPDTPathJoin(szPath, cbPath, szUpdaterDir, pEntry->file) ||
        stat(szPath, &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    *pLength = static_cast<uint64_t>(st.st_size);
    return true;
}

// Pads the scratch copy with 0xFF bytes up to `size`.
bool PadTo(int fd, uint64_t size)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || lseek(fd, 0, SEEK_END) < 0) {
        return false;
    }
    char pad[16384];
    memset(pad, 0xFF, sizeof(pad));
    for (uint64_t len = static_cast<uint64_t>(st.st_size); len < size;) {
        size_t n = static_cast<size_t>(size - len < sizeof(pad) ? size - len : sizeof(pad));
        ssize_t written = write(fd, pad, n);
        if (written <= 0) {
            return false;
        }
        len += static_cast<uint64_t>(written);
    }
    return true;
}

// True when the boot loader image, padded with 0xFF up to the size of the
// boot loader's device, has that device's checksum, or when a checksum
// cannot be had: the boot loader is then left as it is.
bool BootLoaderUnchanged(const char *szImage)
{
    char szDevSum[64];
    char szDevSize[64];
    UPDTGetFileCksum(UPDT_MTD_CONTROL_DEVICE, szDevSum, sizeof(szDevSum), szDevSize,
                     sizeof(szDevSize));
    // The scratch name is a fixed name in /tmp: made afresh as our own file
    // before cp writes into it.
    int fd = VLIBCFileTmpOpen(UPDT_MTD_SCRATCH, O_RDWR | O_TRUNC, 0600);
    if (fd < 0) {
        VLIBC_LOG(LOG_ERR, "fail to open %s", UPDT_MTD_SCRATCH);
        return true;
    }
    bool unchanged = true;
    int status = VLIBCExecl("/bin/cp", VLIBC_PROC_KEEP_DIR, szImage, UPDT_MTD_SCRATCH,
                            static_cast<const char *>(nullptr));
    if (status != 0) {
        VLIBC_LOG(LOG_ERR, "fail to copy Image (%s) to a temp file. WEXITSTATUS()=%d", szImage,
                  status);
        unchanged = false;
    } else if (szDevSum[0] != '\0' && szDevSize[0] != '\0' &&
               PadTo(fd, strtoull(szDevSize, nullptr, 10))) {
        char szSum[64];
        char szSize[64];
        UPDTGetFileCksum(UPDT_MTD_SCRATCH, szSum, sizeof(szSum), szSize, sizeof(szSize));
        unchanged = szSum[0] == '\0' || strcmp(szSum, szDevSum) == 0;
    }
    close(fd);
    unlink(UPDT_MTD_SCRATCH);
    if (unchanged) {
        VLIBC_LOG(LOG_ERR,
                  "Skipping %s due to the checksum matches the given MTD or one of white list "
                  "checksums",
                  szImage);
    }
    return unchanged;
}

// Blocks the entry's image needs, its balance, and the line that tells.
int BlocksSet(PATCH_INFO *pEntry, const char *szLabel)
{
    const uint32_t eb = gUPDTEraseBlockSize;
    const int nblock = static_cast<int>((pEntry->datalen + eb - 1) / eb);
    pEntry->balance = static_cast<int32_t>(pEntry->size / eb) - nblock;
    pEntry->resize = 0;
    syslog(LOG_ERR,
           "PATCHINFO: %s[%s] file[%s] start = [0x%08X] size[0x%d] datalen=[0x%08lX] nblock[%d] "
           "balance[%d] fneedupdate[%d]",
           szLabel, pEntry->part, pEntry->file != nullptr ? pEntry->file : "", pEntry->start,
           pEntry->size, static_cast<unsigned long>(pEntry->datalen), nblock, pEntry->balance,
           pEntry->fneedupdate);
    return nblock;
}

// Fills one entry from its FIS record: a missing image keeps the record's
// data length and is not written.
void EntryFill(PATCH_INFO *pEntry, const UPDT_FIS_RECORD *pRecord, bool checkBootLoader)
{
    pEntry->start = pRecord->start;
    pEntry->size = pRecord->size;
    char szImage[512];
    uint64_t length = 0;
    if (!ImageFind(pEntry, szImage, sizeof(szImage), &length)) {
        syslog(LOG_ERR, "%s(%d): file [%s] not included in the patch package ", __func__, __LINE__,
               pEntry->file != nullptr ? pEntry->file : "");
        pEntry->datalen = pRecord->datalen;
        pEntry->fneedupdate = 0;
    } else if (checkBootLoader && strcmp(pEntry->file, UPDT_MTD_BOOT_LOADER) == 0 &&
               BootLoaderUnchanged(szImage)) {
        pEntry->datalen = pRecord->datalen;
        pEntry->fneedupdate = 0;
    } else {
        pEntry->datalen = length;
        pEntry->fneedupdate = 1;
    }
}

bool HasName(const PATCH_INFO &entry) { return entry.part != nullptr && entry.part[0] != '\0'; }

// The flash size of the RedBoot layout: from RedBoot's base to the end of
// the FIS directory. 0 when it cannot be had.
uint32_t FlashSize(const UPDT_FIS_RECORD *pRecords, int count)
{
    int fis = GetIdxByName("FIS directory", pRecords, count);
    int boot = GetIdxByName("RedBoot", pRecords, count);
    if (fis < 0 || boot < 0) {
        return 0;
    }
    const uint64_t fisStart = pRecords[fis].start;
    const uint64_t fisSize = pRecords[fis].size;
    const uint64_t bootStart = pRecords[boot].start;
    if (fisSize == 0 || fisStart <= bootStart) {
        syslog(LOG_ERR, "%s(%d): ulAddrMtd7 = %lx, ulAddrMtd0 = %lx, ulSizeMtd7 = %lx", __func__,
               __LINE__, static_cast<unsigned long>(fisStart),
               static_cast<unsigned long>(bootStart), static_cast<unsigned long>(fisSize));
        return 0;
    }
    const uint64_t size = fisStart + fisSize - bootStart;
    return size > UINT32_MAX ? 0 : static_cast<uint32_t>(size);
}

} // namespace

int UPDTInitPatchInfo(const UPDT_FIS_RECORD *pRecords, int count)
{
    if (pRecords == nullptr || count < 1) {
        syslog(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    mtd_info_user info;
    const char *szFisDev = SzUPDTGetDeviceByName("FIS directory");
    if (szFisDev == nullptr || VEMOMTDGetDeviceInfo(szFisDev, &info, sizeof(info)) != 0) {
        syslog(LOG_ERR, "%s(%d): fail to get device info", __func__, __LINE__);
        return -1;
    }
    if (info.erasesize == 0) {
        syslog(LOG_ERR, "%s(%d): gEraseBlockSize == 0", __func__, __LINE__);
        return -1;
    }
    gUPDTEraseBlockSize = info.erasesize;
    const uint32_t flashSize = FlashSize(pRecords, count);
    if (flashSize == 0) {
        syslog(LOG_ERR, "%s(%d): flashsize == 0", __func__, __LINE__);
        return -1;
    }
    syslog(LOG_ERR, "flashsize = 0x%08X, eraseblock = 0x%08X", flashSize, gUPDTEraseBlockSize);
    long total = 0;
    for (int i = 0; i < UPDT_MTD_PATCH_MAX && HasName(gUPDTMtdPatchTable[i]); i++) {
        PATCH_INFO *pEntry = &gUPDTMtdPatchTable[i];
        int idx = GetIdxByName(pEntry->part, pRecords, count);
        if (idx < 0) {
            syslog(LOG_ERR, "%s(%d): get idx of partition %d [%s] fail", __func__, __LINE__, i,
                   pEntry->part);
            return -1;
        }
        EntryFill(pEntry, &pRecords[idx], true);
        total += BlocksSet(pEntry, "part");
    }
    if (total > static_cast<long>(flashSize / gUPDTEraseBlockSize)) {
        syslog(LOG_ERR, "%s(%d): the binary size exceeds flash size limit(total = %d)", __func__,
               __LINE__, static_cast<int>(total));
        return -1;
    }
    return 0;
}

int UPDTMSysInitPatchInfo(const UPDT_FIS_RECORD *pRecords, int count)
{
    if (pRecords == nullptr || count < 1) {
        syslog(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    gUPDTEraseBlockSize = UPDT_MSYS_ERASE_BLOCK;
    syslog(LOG_ERR, "Available flash units = %d blocks, eraseblock = %d bytes", UPDT_MSYS_UNITS,
           UPDT_MSYS_ERASE_BLOCK);
    long total = 0;
    for (int i = 0; i < count && i < UPDT_MTD_PATCH_MAX && HasName(gUPDTMtdPatchTable[i]); i++) {
        PATCH_INFO *pEntry = &gUPDTMtdPatchTable[i];
        EntryFill(pEntry, &pRecords[i], false);
        total += BlocksSet(pEntry, "partition");
    }
    if (total > UPDT_MSYS_UNITS) {
        syslog(LOG_ERR, "%s(%d): the binary size exceeds flash size limit(total = %d blocks)",
               __func__, __LINE__, static_cast<int>(total));
        return -1;
    }
    return 0;
}

namespace {

// Bookkeeping partitions and the boot loader never give blocks away.
bool MayDonate(const PATCH_INFO &entry)
{
    return HasName(entry) && !UPDTRedBootFindFisEntry(entry.part) &&
           strcasecmp(entry.part, UPDT_MTD_BOOT_LOADER) != 0 &&
           (entry.file == nullptr || strcmp(entry.file, UPDT_MTD_BOOT_LOADER) != 0);
}

// The entry other than `taker` with the most spare blocks (ties: the
// first), or -1 when no entry may donate.
int DonorFind(const PATCH_INFO *pTable, int count, int taker)
{
    int donor = -1;
    for (int j = 0; j < count; j++) {
        if (j != taker && MayDonate(pTable[j]) &&
            (donor < 0 || pTable[j].balance > pTable[donor].balance)) {
            donor = j;
        }
    }
    return donor;
}

} // namespace

int ErrUPDTAdjustPartitionSize(PATCH_INFO *pTable, int count)
{
    if (pTable == nullptr || count < 1) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    // Worked out on a copy: a failed adjustment leaves the table as it was.
    std::vector<PATCH_INFO> table(pTable, pTable + count);
    for (int i = 0; i < count; i++) {
        while (table[i].balance < 0) {
            int donor = DonorFind(table.data(), count, i);
            if (donor < 0 || table[donor].balance < 1) {
                syslog(LOG_ERR, "%s(%d): negative balance", __func__, __LINE__);
                return -1;
            }
            table[donor].balance--;
            table[donor].resize--;
            table[i].balance++;
            table[i].resize++;
        }
    }
    int32_t shift = 0;
    for (int i = 0; i < count && HasName(table[i]); i++) {
        PATCH_INFO *pEntry = &table[i];
        if (UPDTRedBootFindFisEntry(pEntry->part)) {
            continue;
        }
        if (shift != 0 || pEntry->resize != 0) {
            pEntry->fneedupdate = 1;
        }
        pEntry->start += static_cast<uint32_t>(shift * static_cast<int64_t>(gUPDTEraseBlockSize));
        pEntry->size +=
            static_cast<uint32_t>(pEntry->resize * static_cast<int64_t>(gUPDTEraseBlockSize));
        shift += pEntry->resize;
    }
    std::copy(table.begin(), table.end(), pTable);
    return 0;
}
