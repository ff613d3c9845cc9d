// A device path without its partition suffix.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "core/vlibc_err.h"
#include "disk/vemo_disk.h"

// A path without a partition is copied as it is. On -1 the buffer is untouched.
int VEMODiskPartitionNumRemove(const char *szPartPath, char *szDiskPath, int cbDiskPath)
{
    if (!szPartPath || !szDiskPath || cbDiskPath <= 0) {
        VLIBC_LOG(LOG_DEBUG, "Bad parameters");
        return -1;
    }
    const size_t len = strlen(szPartPath);
    // The buffer must hold the whole input although the result may be shorter: "/dev/sda1" needs
    // 10 bytes.
    if (size_t(cbDiskPath) < len + 1) {
        VLIBC_LOG(LOG_ERR, "buffer size of szDiskPath should be longer than string length of "
                           "szPartPath");
        return -1;
    }
    memcpy(szDiskPath, szPartPath, len + 1);
    // These disk names contain digits themselves, so the cut at the first digit would leave only
    // "mmcblk" of "mmcblk0p1".
    if (strstr(szDiskPath, "mmcblk") || strstr(szDiskPath, "nvc") || strstr(szDiskPath, "sysd")) {
        // "p" and a number end the name: mmcblk0p1, nvc1p2, sysd3p2.
        char *pMark = strrchr(szDiskPath, 'p');
        if (pMark && isdigit(static_cast<unsigned char>(pMark[1]))) {
            *pMark = '\0';
        }
    } else {
        // "/dev/sda12" becomes "/dev/sda".
        szDiskPath[strcspn(szDiskPath, "0123456789")] = '\0';
    }
    return 0;
}
