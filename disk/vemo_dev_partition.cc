// A device name split into its name and partition number.
#include <stdio.h>
#include <string.h>

#include "core/vlibc_err.h"
#include "disk/vemo_disk.h"

// Splits a name with one sscanf call, whose format depends on the name's prefix. The name goes to
// szDevName and the partition number is the return value, 0 when there is none and -1 on failure.
int VEMODevPartitionGet(const char *szDevPartName, char *szDevName, int cbDevName)
{
    const char *szFailed = nullptr;
    if (!szDevPartName) {
        szFailed = "((void *)0) != szDevPartName";
    } else if (!szDevName) {
        szFailed = "((void *)0) != szDevName";
    } else if (cbDevName <= 0) {
        szFailed = "0 < cbDevName";
    }
    if (szFailed) {
        VLIBC_LOG(LOG_ERR, "Invaild Argument (%s)=[%d]\n", szFailed, 0);
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    const char *szName =
        strncmp(szDevPartName, "/dev/", 5) == 0 ? szDevPartName + 5 : szDevPartName;
    memset(szDevName, 0, cbDevName);
    if (cbDevName < 2) {
        // No room for any name.
        VLIBC_ERR_SET(VLIBC_ERR_BUFFER);
        return -1;
    }
    const bool sdName = strncmp(szName, "sd", 2) == 0 || strncmp(szName, "isd", 3) == 0;
    char szFormat[32];
    // The width leaves a byte for the terminator. With a 16-byte buffer, sda12 is read by
    // "%15[^1-9]%d" as sda and 12, and nvme0n1p2 by "%15[^p]p%d" as nvme0n1 and 2.
    snprintf(szFormat, sizeof(szFormat), sdName ? "%%%d[^1-9]%%d" : "%%%d[^p]p%%d", cbDevName - 1);
    int partition = 0;
    const int scanned = sscanf(szName, szFormat, szDevName, &partition);
    // An empty name, such as /dev/ alone, ends here.
    if (scanned == EOF) {
        VLIBC_LOG(LOG_ERR, "Failed to scanf partition number from %s", szDevPartName);
        return -1;
    }
    if (scanned == 2) {
        return partition;
    }
    return scanned == 1 ? 0 : -1;
}
