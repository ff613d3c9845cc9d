// The per-disk attribute cache of the storage daemon:
// "/run/vemostorage/disks/<name>/<attribute>", one value a file.
#include <stdio.h>
#include <string.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "disk/vemo_disk.h"

namespace {

// The attribute's stream for a reader whose arguments passed their checks
// (argsOk), else NULL with 0x0D00; an open failure's code is set again here.
FILE *CacheReaderOpen(const char *szDevPath, const char *szAttr, bool argsOk)
{
    if (!szDevPath || !szAttr || !argsOk) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return nullptr;
    }
    FILE *fp = VEMODiskCacheFileOpen(szDevPath, szAttr);
    if (!fp) {
        VLIBC_ERR_SET(VLIBCErrGet());
    }
    return fp;
}

// Opens the attribute and scans one number of the format; 0 or -1.
template <typename T>
int CacheNumberGet(const char *szDevPath, const char *szAttr, T *pValue, const char *szFormat)
{
    FILE *fp = CacheReaderOpen(szDevPath, szAttr, pValue != nullptr);
    if (!fp) {
        return -1;
    }
    T value = 0;
    const int scanned = fscanf(fp, szFormat, &value);
    fclose(fp);
    if (scanned != 1) {
        VLIBC_ERR_SET(VLIBC_ERR_READ);
        return -1;
    }
    *pValue = value;
    return 0;
}

} // namespace

FILE *VEMODiskCacheFileOpen(const char *szDevPath, const char *szAttr)
{
    if (!szDevPath || !szAttr) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return nullptr;
    }
    char szName[256] = {};
    if (sscanf(szDevPath, "/dev/%255s", szName) != 1) {
        szName[0] = '\0';
    }
    char szPath[1024];
    snprintf(szPath, sizeof(szPath), "%s/%s/%s", VEMO_DISK_CACHE_DIR, szName, szAttr);
    if (!VLIBCFileIsRegFile(szPath)) {
        VLIBC_ERR_SET(VEMO_DISK_ERR_NO_ATTR);
        return nullptr;
    }
    FILE *fp = fopen(szPath, "re");
    if (!fp) {
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
    }
    return fp;
}

int VEMODiskCacheIntGet(const char *szDevPath, const char *szAttr, int *pValue)
{
    return CacheNumberGet(szDevPath, szAttr, pValue, "%d");
}

int VEMODiskCacheLongLongGet(const char *szDevPath, const char *szAttr, long long *pValue)
{
    return CacheNumberGet(szDevPath, szAttr, pValue, "%lld");
}

int VEMODiskCacheStrGet(const char *szDevPath, const char *szAttr, char *szValue, int cbValue)
{
    FILE *fp = CacheReaderOpen(szDevPath, szAttr, szValue && cbValue > 0);
    if (!fp) {
        return -1;
    }
    char szRead[256];
    const size_t got = fread(szRead, 1, sizeof(szRead) - 1, fp);
    const bool failed = ferror(fp) != 0;
    fclose(fp);
    if (failed) {
        VLIBC_ERR_SET(VLIBC_ERR_READ);
        return -1;
    }
    // Cut to the caller's buffer, always terminated.
    const size_t n = got < size_t(cbValue) - 1 ? got : size_t(cbValue) - 1;
    memcpy(szValue, szRead, n);
    szValue[n] = '\0';
    return 0;
}
