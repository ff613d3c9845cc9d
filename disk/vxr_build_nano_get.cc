// Build and nano number of the installed VXR build.
#include <stdio.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "disk/vemo_disk_db.h"

namespace {

// The key's number into *pValue (0 when it holds none): false when the key
// is missing. szWhat names the number in the log.
bool VersionNumberGet(const char *szKey, const char *szWhat, int *pValue)
{
    char szValue[16] = {};
    if (VLIBCFileGetKeyValue(VEMO_VXR_VERSION_FILE, szKey, szValue, sizeof(szValue), 0) <= 0) {
        VLIBC_LOG(LOG_ERR, "Failed to get VXR %s number", szKey);
        return false;
    }
    if (sscanf(szValue, "%d", pValue) != 1) {
        VLIBC_LOG(LOG_ERR, "Fail to get %s from %s", szWhat, VEMO_VXR_VERSION_FILE);
        *pValue = 0;
    }
    return true;
}

} // namespace

int VEMOVxrBuildNanoGet(int *pBuild, int *pNano)
{
    if (!pBuild || !pNano) {
        VLIBC_LOG(LOG_ERR, "Invalid input");
        return -1;
    }
    if (!VersionNumberGet("base", "build number", pBuild) ||
        !VersionNumberGet("nano", "nano", pNano)) {
        return -1;
    }
    return 0;
}
