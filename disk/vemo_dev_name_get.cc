// The bare device name of a path: no "/dev/", no partition.
#include <string.h>

#include "core/vlibc_err.h"
#include "disk/vemo_disk.h"

// Strips a leading /dev/ and leaves it to VEMODevPartitionGet to cut off the partition, whose
// number is dropped. The buffer must hold all of szPath, prefix included: /dev/sda1 needs 10 bytes
// though the result is sda.
int VEMODevNameGet(const char *szPath, char *szDevName, int cbDevName)
{
    if (!szPath || !szDevName || cbDevName <= 0) {
        VLIBC_LOG(LOG_ERR, "Incorrect parameter");
        return -1;
    }
    if (size_t(cbDevName) < strlen(szPath) + 1) {
        VLIBC_LOG(LOG_ERR, "cbDevName should be longer than string length of szPath");
        return -1;
    }
    const char *szName = strncmp(szPath, "/dev/", 5) == 0 ? szPath + 5 : szPath;
    if (VEMODevPartitionGet(szName, szDevName, cbDevName) < 0) {
        VLIBC_LOG(LOG_ERR, "Failed to remove the partion number of %s", szPath);
        return -1;
    }
    return 0;
}
