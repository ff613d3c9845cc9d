// Whether a disk is one of the maker's own drives: its vendor.
#include <regex.h>
#include <string.h>

#include "core/vlibc_err.h"
#include "disk/vemo_disk.h"

// The per-disk cache is asked first, and sysfs through VEMOLnxDiskVendorGet only when that fails.
// Returns 0 with the vendor in szVendor, else -1.
int VEMODiskVendorGet(const char *szDevice, char *szVendor, int cbVendor)
{
    if (!szDevice || !szVendor) {
        VLIBC_LOG(LOG_ERR, "Invalid input parameters");
        return -1;
    }
    char szDevPath[256];
    snprintf(szDevPath, sizeof(szDevPath), "/dev/%s", VEMODiskDevPrefixSkip(szDevice));
    if (VEMODiskCacheStrGet(szDevPath, "vendor", szVendor, cbVendor) == 0) {
        // The sysfs path cuts the newline too, so callers see one form whatever the source.
        szVendor[strcspn(szVendor, "\n")] = '\0';
        return 0;
    }
    if (VEMOLnxDiskVendorGet(szDevice, szVendor, cbVendor) != 0) {
        VLIBC_LOG(LOG_DEBUG, "Fail to get disk vendor, err=[0x%d]", VLIBCErrGet());
        return -1;
    }
    return 0;
}

int VEMODiskVendorMatch(const char *szDevPath, const char *szPattern)
{
    if (!szDevPath || !szPattern) {
        VLIBC_LOG(LOG_ERR, "Invalid arguments");
        return 0;
    }
    // An empty pattern matches without the vendor being read, so even a disk with an unreadable
    // vendor passes.
    if (szPattern[0] == '\0') {
        return 1;
    }
    char szVendor[32];
    if (VEMODiskVendorGet(szDevPath, szVendor, sizeof(szVendor)) != 0) {
        VLIBC_LOG(LOG_ERR, "Fail to get disk vendor name of %s", szDevPath);
        return 0;
    }
    return VEMOStrRegexMatch(szVendor, szPattern, REG_EXTENDED, REG_NOTEOL, 0);
}

// A null path gives -1 while an unreadable vendor gives 0, so callers should compare with 1.
int VEMODiskIsVemora(const char *szDevPath)
{
    if (!szDevPath) {
        VLIBC_LOG(LOG_ERR, "Invalide input parameters");
        return -1;
    }
    return VEMODiskVendorMatch(szDevPath, "Vemora");
}
