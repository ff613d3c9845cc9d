// Whether a disk is one of the maker's bundle SSDs.
#include <stdlib.h>

#include "core/vlibc_err.h"
#include "disk/vemo_disk.h"
#include "disk/vemo_disk_db.h"
#include "drive_bundle/vemo_drive_bundle.h"

// Answers from the per-disk cache when it can and otherwise works the result out: the disk has to
// be an SSD, be reported as supported, and have a model configuration marked as bundle. The
// computed answer is returned without being stored here. Errors stay apart from a plain no: -1
// against 0.
int VEMOSsdBundleIsBundleSsd(const char *szDevPath)
{
    if (!szDevPath) {
        VLIBC_LOG(LOG_ERR, "Invalid input parameters");
        return -1;
    }
    char szValue[16] = {};
    const int rc = VEMODiskAttrStrFromCacheGet(szDevPath, 2, szValue, sizeof(szValue));
    if (rc < 0) {
        VLIBC_LOG(LOG_ERR, "Failed to get is bundle ssd from cache");
        return -1;
    }
    if (rc == 0) {
        return strtol(szValue, nullptr, 10) == 1 ? 1 : 0;
    }
    return VEMOSsdBundleIsBundleSsdCompute(szDevPath);
}

int VEMOSsdBundleIsBundleSsdCompute(const char *szDevPath)
{
    if (!szDevPath) {
        VLIBC_LOG(LOG_ERR, "Invalide input parameters");
        return -1;
    }
    const int isSsd = VEMODiskIsSsd(szDevPath);
    if (isSsd < 0) {
        VLIBC_LOG(LOG_ERR, "Failed to check if %s is ssd", szDevPath);
        return -1;
    }
    if (isSsd == 0 || VEMODiskCompatibilityCurrentGet(szDevPath, 1) != VEMO_DISK_COMPAT_SUPPORT) {
        return 0;
    }
    DRIVE_BUNDLE_MODEL_CONF *pConf = nullptr;
    const int rc = VEMODriveBundleModelConfGet(szDevPath, &pConf);
    // Freed whatever rc is: pConf is still null unless rc is 0, and the free call accepts that.
    VEMODriveBundleModelConfFree(&pConf);
    if (rc < 0) {
        VLIBC_LOG(LOG_ERR, "Failed to get model conf for %s", szDevPath);
        return -1;
    }
    return rc == 0 ? 1 : 0;
}
