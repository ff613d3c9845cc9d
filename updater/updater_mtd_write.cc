// Backup of every flash partition into the updater folder, the writing of
// the msys partitions (repartitioned when an image outgrows its partition)
// and their rollback. The updater folder is a word from outside: dd, rm and
// mkdir get it in an argument vector, never through the shell.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "core/vlibc_proc.h"
#include "updater/updater_mtd.h"
#include "updater/updater_settings.h"
#include "updater/updater_util.h"

namespace {

// The record's name, which need not end with a NUL in the record.
struct RecordName {
    char sz[sizeof(UPDT_FIS_RECORD::name) + 1];
    explicit RecordName(const UPDT_FIS_RECORD &record)
    {
        memcpy(sz, record.name, sizeof(record.name));
        sz[sizeof(record.name)] = '\0';
    }
};

bool BackupDir(char *szPath, size_t cbPath)
{
    return UPDTPathJoin(szPath, cbPath, szUpdaterDir, UPDT_MTD_BACKUP_DIR);
}

bool BackupFile(char *szPath, size_t cbPath, const char *szName)
{
    return snprintf(szPath, cbPath, "%s/%s/mtd_%s", szUpdaterDir, UPDT_MTD_BACKUP_DIR, szName) <
           static_cast<int>(cbPath);
}

// Copies szSrc onto szDst with "/bin/dd" in blocks of 16384 bytes. 0 or -1.
int DdRun(const char *szFunc, const char *szSrc, const char *szDst)
{
    char szIf[700];
    char szOf[700];
    if (snprintf(szIf, sizeof(szIf), "if=%s", szSrc) >= static_cast<int>(sizeof(szIf)) ||
        snprintf(szOf, sizeof(szOf), "of=%s", szDst) >= static_cast<int>(sizeof(szOf))) {
        return -1;
    }
    syslog(LOG_ERR, "%s(%d): command=[/bin/dd if=\"%s\" of=\"%s\" bs=16384]", szFunc, __LINE__,
           szSrc, szDst);
    int status = VLIBCExecl("/bin/dd", VLIBC_PROC_KEEP_DIR, szIf, szOf, "bs=16384",
                            static_cast<const char *>(nullptr));
    return status == 0 ? 0 : -1;
}

// Sets the msys table to the partition sizes in bytes of the first eight
// partitions, each rounded up to whole erase blocks; *pFormatted (when not
// NULL) as UPDTIMSysFormat sets it. 0 or -1.
int FormatToSizes(const uint32_t (&bytes)[UPDT_MSYS_PARTS], int *pFormatted)
{
    uint32_t sizes[UPDT_MSYS_PARTS];
    for (int i = 0; i < UPDT_MSYS_PARTS; i++) {
        sizes[i] = static_cast<uint32_t>(
            (static_cast<uint64_t>(bytes[i]) + UPDT_MSYS_ERASE_BLOCK - 1) / UPDT_MSYS_ERASE_BLOCK);
    }
    if (UPDTIMSysFormat(sizes, UPDT_MSYS_PARTS, pFormatted) != 0) {
        syslog(LOG_ERR, "%s(%d): fail to resize", __func__, __LINE__);
        return -1;
    }
    return 0;
}

bool ImageExists(const PATCH_INFO &entry, char *szPath, size_t cbPath)
{
    struct stat st;
    return entry.file != nullptr && UPDTPathJoin(szPath, cbPath, szUpdaterDir, entry.file) &&
           stat(szPath, &st) == 0 && S_ISREG(st.st_mode);
}

// Resizes the partitions through the table, then sets the new table;
// *pRepartitioned is 1 once the format has changed the flash.
int Repartition(int count, int *pRepartitioned)
{
    syslog(LOG_ERR, "%s(%d): NEED RE-PARTITION!!", __func__, __LINE__);
    if (isGroupUpdate) {
        for (int i = 0; i < count; i++) {
            char szImage[512];
            if (!ImageExists(gUPDTMtdPatchTable[i], szImage, sizeof(szImage))) {
                syslog(LOG_ERR, "%s(%d): failed to update. [%s] does not exist", __func__, __LINE__,
                       gUPDTMtdPatchTable[i].file != nullptr ? gUPDTMtdPatchTable[i].file : "");
                return -1;
            }
        }
    }
    if (ErrUPDTAdjustPartitionSize(gUPDTMtdPatchTable, count) != 0) {
        syslog(LOG_ERR, "%s(%d): fail to resize", __func__, __LINE__);
        return -1;
    }
    uint32_t bytes[UPDT_MSYS_PARTS] = {};
    for (int i = 0; i < count; i++) {
        bytes[i] = gUPDTMtdPatchTable[i].size;
    }
    return FormatToSizes(bytes, pRepartitioned);
}

} // namespace

int UPDTBackupOldPartition(const UPDT_FIS_RECORD *pRecords, int count)
{
    if (pRecords == nullptr || count < 1) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    char szDir[512];
    if (!BackupDir(szDir, sizeof(szDir))) {
        return -1;
    }
    syslog(LOG_ERR, "szCmd=[/bin/rm -rf %s; /bin/mkdir -p %s]", szDir, szDir);
    if (VLIBCExecl("/bin/rm", VLIBC_PROC_KEEP_DIR, "-rf", szDir,
                   static_cast<const char *>(nullptr)) != 0 ||
        VLIBCExecl("/bin/mkdir", VLIBC_PROC_KEEP_DIR, "-p", szDir,
                   static_cast<const char *>(nullptr)) != 0) {
        return -1;
    }
    for (int i = 0; i < count; i++) {
        RecordName name(pRecords[i]);
        const char *szDev = SzUPDTGetDeviceByName(name.sz);
        if (szDev == nullptr) {
            syslog(LOG_ERR, "%s(%d): fail to get device path", __func__, __LINE__);
            return -1;
        }
        char szDst[600];
        if (!BackupFile(szDst, sizeof(szDst), name.sz) || DdRun(__func__, szDev, szDst) != 0) {
            return -1;
        }
        UPDTProgressSet('P', 30 + 5 * i);
    }
    return 0;
}

int UPDTMSysDoPatch(const UPDT_FIS_RECORD *pRecords, int count, int *pRepartitioned)
{
    if (pRecords == nullptr || count < 1 || count > UPDT_MSYS_PARTS || pRepartitioned == nullptr) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    bool fits = true;
    for (int i = 0; i < count; i++) {
        fits = fits && gUPDTMtdPatchTable[i].balance >= 0;
    }
    if (!fits && Repartition(count, pRepartitioned) != 0) {
        return -1;
    }
    for (int i = 0; i < count; i++) {
        const PATCH_INFO &entry = gUPDTMtdPatchTable[i];
        if (*pRepartitioned == 0 && entry.fneedupdate == 0) {
            syslog(LOG_ERR, "%s: skip updating [%s]", __func__, entry.part);
            continue;
        }
        char szSrc[600];
        if (!ImageExists(entry, szSrc, sizeof(szSrc)) &&
            !BackupFile(szSrc, sizeof(szSrc), RecordName(pRecords[i]).sz)) {
            return -1;
        }
        char szDev[32];
        snprintf(szDev, sizeof(szDev), "/dev/mtd%d", i);
        if (DdRun(__func__, szSrc, szDev) != 0) {
            return -1;
        }
        UPDTProgressSet('P', 65 + 5 * i);
        syslog(LOG_ERR, "%s: Finish updating [%s]", __func__, entry.part);
    }
    return 0;
}

int UPDTMSysRollBack(const UPDT_FIS_RECORD *pRecords, int count, int reformat)
{
    // The msys table has 8 partitions: there is no "/dev/mtd8" to put back.
    if (pRecords == nullptr || count < 1 || count > UPDT_MSYS_PARTS) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    if (reformat == 1) {
        uint32_t bytes[UPDT_MSYS_PARTS] = {};
        for (int i = 0; i < count; i++) {
            bytes[i] = pRecords[i].size;
        }
        if (FormatToSizes(bytes, nullptr) != 0) {
            return -1;
        }
    }
    // Every partition that can be put back is put back, even after one
    // that could not.
    int rc = 0;
    for (int i = 0; i < count; i++) {
        RecordName name(pRecords[i]);
        char szSrc[600];
        char szDev[32];
        snprintf(szDev, sizeof(szDev), "/dev/mtd%d", i);
        if (!BackupFile(szSrc, sizeof(szSrc), name.sz) || DdRun(__func__, szSrc, szDev) != 0) {
            rc = -1;
            continue;
        }
        syslog(LOG_ERR, "%s: Finish updating [%s]", __func__, name.sz);
        UPDTProgressSet('P', 65 + 5 * i);
    }
    return rc;
}
