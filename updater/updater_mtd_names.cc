// Partition names: the device map, the FIS records and RedBoot's own
// bookkeeping partitions; and the checksum of a file or device.
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <syslog.h>

#include <initializer_list>

#include "core/vlibc_err.h"
#include "core/vlibc_proc.h"
#include "updater/updater_mtd.h"

// Finds partitions by name and gets checksums from an outside program. Names match in any letter
// case, and the first match wins. The device map and the FIS records have 16-byte name fields that
// need no closing NUL, as comparisons stop at the field's end. A failed lookup there is logged and
// told by NULL or -1.
UPDT_MTD_DEVICE gUPDTMtdDeviceMap[UPDT_MTD_DEVICE_MAX];

const char *SzUPDTGetDeviceByName(const char *szName)
{
    if (szName == nullptr) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return nullptr;
    }
    // A full map has no empty name, so the array's end stops the search as well.
    for (const UPDT_MTD_DEVICE &device : gUPDTMtdDeviceMap) {
        if (device.szName[0] == '\0') {
            break;
        }
        if (strncasecmp(device.szName, szName, sizeof(device.szName)) == 0) {
            // This points into the global map, so refilling the map changes what the caller sees.
            return device.szPath;
        }
    }
    syslog(LOG_ERR, "%s(%d): unknown partition name [%s]", __func__, __LINE__, szName);
    return nullptr;
}

int GetIdxByName(const char *szName, const UPDT_FIS_RECORD *pRecords, int count)
{
    if (szName == nullptr || pRecords == nullptr) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    for (int i = 0; i < count; i++) {
        if (strncasecmp(pRecords[i].name, szName, sizeof(pRecords[i].name)) == 0) {
            return i;
        }
    }
    syslog(LOG_ERR, "%s(%d): unknown partition name [%s]", __func__, __LINE__, szName);
    return -1;
}

bool UPDTRedBootFindFisEntry(const char *szName)
{
    if (szName == nullptr) {
        return false;
    }
    // The whole name has to match: "RedBoot" alone is not one of these.
    for (const char *szKept : {"vendor", "RedBoot Config", "FIS directory"}) {
        if (strcasecmp(szName, szKept) == 0) {
            return true;
        }
    }
    return false;
}

int UPDTGetFileCksum(const char *szPath, char *szCksum, size_t cbCksum, char *szSize, size_t cbSize)
{
    if (szPath == nullptr || szCksum == nullptr || szSize == nullptr || cbCksum == 0 ||
        cbSize == 0) {
        return -1;
    }
    // Both words are emptied before cksum starts, so a caller that ignores the result finds empty
    // strings on failure.
    szCksum[0] = '\0';
    szSize[0] = '\0';
    FILE *fp = VLIBCPopen("/usr/bin/cksum", "r", szPath, static_cast<const char *>(nullptr));
    if (fp == nullptr) {
        syslog(LOG_ERR, "Fail to get checksum of %s\n", szPath);
        return -1;
    }
    char szLine[512] = "";
    if (fgets(szLine, sizeof(szLine), fp) == nullptr) {
        szLine[0] = '\0';
    }
    VLIBCPclose(fp);
    char *pSave = nullptr;
    // A line "123456 4096 /dev/mtd0" gives the checksum "123456" and the size "4096"; the path is
    // not used.
    const char *szWord = strtok_r(szLine, " \t\n", &pSave);
    // Output without words still returns 0, so callers have to test the strings, not just the
    // result.
    if (szWord == nullptr) {
        VLIBC_LOG(LOG_ERR, "Fail to get checksum, err=%m");
        return 0;
    }
    // A word longer than the buffer is cut to fit and still ends with a NUL.
    snprintf(szCksum, cbCksum, "%s", szWord);
    szWord = strtok_r(nullptr, " \t\n", &pSave);
    if (szWord == nullptr) {
        VLIBC_LOG(LOG_ERR, "Fail to get file size, err=%m");
        return 0;
    }
    snprintf(szSize, cbSize, "%s", szWord);
    return 0;
}
