// One attribute of the per-disk cache by number.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "disk/vemo_disk.h"

// Reads one cached attribute of a disk, chosen by number, from a file in the device's cache
// folder. A missing file gives 1, apart from the -1 of bad input or a failed read, so a caller can
// tell the two.
int VEMODiskAttrStrFromCacheGet(const char *szDevPath, int attr, char *szValue, int cbValue)
{
    // A size below one leaves no room for even the terminator.
    if (!szDevPath || !szValue || cbValue < 1) {
        VLIBC_LOG(LOG_ERR, "Invalid input argument");
        return -1;
    }
    memset(szValue, 0, cbValue);
    char szName[256];
    if (sscanf(szDevPath, "/dev/%255s", szName) != 1) {
        VLIBC_LOG(LOG_ERR, "Failed ot parse device name from %s", szDevPath);
        return -1;
    }
    static const char *const kAttrs[] = {"model", "serial", "is_bundle_ssd", "type"};
    // The bounds follow the four entries of kAttrs: 1 selects "serial", 4 is refused.
    if (attr < 0 || attr > 3) {
        VLIBC_LOG(LOG_ERR, "Unknown cache file type: %d", attr);
        return -1;
    }
    char szPath[1024];
    snprintf(szPath, sizeof(szPath), "%s/%s/%s", VEMO_DISK_CACHE_DIR, szName, kAttrs[attr]);
    if (access(szPath, F_OK) != 0) {
        return 1;
    }
    FILE *fp = fopen(szPath, "re");
    if (!fp) {
        VLIBC_LOG(LOG_ERR, "Failed to open %s: %s", kAttrs[attr], strerror(errno));
        return -1;
    }
    // One byte is held back for the terminator, so a cbValue of 1 reads nothing and gives an empty
    // string.
    const size_t got = fread(szValue, 1, cbValue - 1, fp);
    const bool failed = ferror(fp) != 0;
    fclose(fp);
    szValue[got] = '\0';
    if (failed) {
        VLIBC_LOG(LOG_ERR, "fread failed on %s", szPath);
        return -1;
    }
    return 0;
}
