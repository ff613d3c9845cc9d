// Volume numbers and types of mount points, and the volume root of a path.
#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "core/vlibc_err.h"
#include "volume/vemo_volume.h"

namespace {

struct VolPrefix {
    const char *szPrefix;
    int volType;
    bool checkDigits;
};

// Longer prefixes before "/volume", which begins all of them.
constexpr VolPrefix kPrefixes[] = {
    {"/volumeX", VOL_TYPE_X, true},        {"/volumeUSB", VOL_TYPE_USB, false},
    {"/volumeSATA", VOL_TYPE_SATA, false}, {"/volumeGluster", VOL_TYPE_GLUSTER, false},
    {"/volume", VOL_TYPE_VOLUME, true},
};

bool StartsWith(const char *szText, const char *szPrefix)
{
    return strncmp(szText, szPrefix, strlen(szPrefix)) == 0;
}

// Every character up to the first '/' or the end is a decimal digit.
bool AllDigitsToSlash(const char *sz)
{
    for (; *sz && *sz != '/'; sz++) {
        if (!isdigit(static_cast<unsigned char>(*sz))) {
            return false;
        }
    }
    return true;
}

// Writes the root; false when it does not fit in the record.
bool RootSet(VOL_PATH_INFO *pInfo, int volType, const char *szFormat, ...)
    __attribute__((format(printf, 3, 4)));

bool RootSet(VOL_PATH_INFO *pInfo, int volType, const char *szFormat, ...)
{
    char szRoot[sizeof(pInfo->szRoot)];
    va_list args;
    va_start(args, szFormat);
    int len = vsnprintf(szRoot, sizeof(szRoot), szFormat, args);
    va_end(args);
    if (len < 0 || static_cast<size_t>(len) >= sizeof(szRoot)) {
        return false;
    }
    memcpy(pInfo->szRoot, szRoot, sizeof(szRoot));
    pInfo->volType = volType;
    return true;
}

// The share name of the USB and eSATA rows is read into a buffer of this
// size; the width of the scan patterns below is one less.
constexpr size_t kShareNameSize = 4096;

// The scan patterns in their order. The numbers a, b, c are those read, in
// pattern order. A root that does not fit in VOL_PATH_INFO fails the row.
int RootMatch(const char *szPath, VOL_PATH_INFO *pInfo)
{
    int a = 0, b = 0, c = 0;
    char szName[kShareNameSize] = "";

    if (sscanf(szPath, "/volume%d.snap_%d/", &a, &b) == 2) {
        return RootSet(pInfo, VOL_TYPE_VOLUME, "%s%d.snap_%d", "/volume", a, b) ? 0 : -1;
    }
    if (sscanf(szPath, "/volume%d/", &a) == 1) {
        return RootSet(pInfo, VOL_TYPE_VOLUME, "%s%d", "/volume", a) ? 0 : -1;
    }
    if (sscanf(szPath, "/volumeGluster%d/", &a) == 1) {
        return RootSet(pInfo, VOL_TYPE_GLUSTER, "%s%d", "/volumeGluster", a) ? 0 : -1;
    }
    if (sscanf(szPath, "/volumeX%d/", &a) == 1) {
        return RootSet(pInfo, VOL_TYPE_X, "%s%d", "/volumeX", a) ? 0 : -1;
    }
    if (sscanf(szPath, "/volumeUSB%d/usbshare%d-%d/", &a, &b, &c) == 3) {
        return RootSet(pInfo, VOL_TYPE_USB, "%s%d/%s%d-%d", "/volumeUSB", a, "usbshare", b, c) ? 0
                                                                                               : -1;
    }
    if (sscanf(szPath, "/volumeUSB%d/%4095[^/]", &a, szName) == 2 &&
        StartsWith(szName, "usbshare")) {
        return RootSet(pInfo, VOL_TYPE_USB, "%s%d/%s", "/volumeUSB", a, szName) ? 0 : -1;
    }
    if (sscanf(szPath, "/volumeSATA%d/satashare%d-%d/", &a, &b, &c) == 3) {
        return RootSet(pInfo, VOL_TYPE_SATA, "%s%d/%s%d-%d", "/volumeSATA", a, "satashare", b, c)
                   ? 0
                   : -1;
    }
    if (sscanf(szPath, "/volumeSATA%d/%4095[^/]", &a, szName) == 2 &&
        strcmp(szName, "satashare") == 0) {
        return RootSet(pInfo, VOL_TYPE_SATA, "%s%d/%s", "/volumeSATA", a, "satashare") ? 0 : -1;
    }
    if (StartsWith(szPath, "/volumeSATA/satashare")) {
        if (sscanf(szPath, "/volumeSATA/satashare%d-%d/", &a, &b) == 2) {
            return RootSet(pInfo, VOL_TYPE_SATA, "%s/%s%d-%d", "/volumeSATA", "satashare", a, b)
                       ? 0
                       : -1;
        }
        return RootSet(pInfo, VOL_TYPE_SATA, "%s/%s", "/volumeSATA", "satashare") ? 0 : -1;
    }
    return -1;
}

} // namespace

int VEMOVolumePathParse(const char *szPath, VOL_ID *pVolId)
{
    if (!szPath || !pVolId) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    for (const VolPrefix &prefix : kPrefixes) {
        if (!StartsWith(szPath, prefix.szPrefix)) {
            continue;
        }
        const char *szRest = szPath + strlen(prefix.szPrefix);
        if (prefix.checkDigits && !AllDigitsToSlash(szRest)) {
            break;
        }
        pVolId->volNum = static_cast<int>(strtol(szRest, nullptr, 10));
        pVolId->volType = prefix.volType;
        return 1;
    }
    VLIBC_LOG(LOG_DEBUG, "NOT supported volume path: %s", szPath);
    return 0;
}

int VEMOVolumePathRootGet(const char *szPath, VOL_PATH_INFO *pInfo)
{
    if (!szPath || !pInfo) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    return RootMatch(szPath, pInfo);
}
