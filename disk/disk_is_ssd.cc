// Whether a disk is a solid-state drive: its queue does not rotate.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "disk/vemo_disk.h"

// Returns 1 for solid state, 0 for rotating and -1 on failure, so the result must not be used as a
// plain boolean.
int VEMODiskIsSsd(const char *szDevPath)
{
    if (!szDevPath) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    char szName[256];
    // The width of 255 leaves room for the terminator; "/dev/sda" gives "sda".
    if (sscanf(szDevPath, "/dev/%255s", szName) != 1) {
        VLIBC_LOG(LOG_ERR, "Can't parse Node name from %s", szDevPath);
        return -1;
    }
    char szPath[320];
    snprintf(szPath, sizeof(szPath), "/sys/block/%s/queue/rotational", szName);
    int fd = open(szPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        VLIBC_LOG(LOG_ERR, "Can't open file %s", szPath);
        return -1;
    }
    char c = 0;
    // One character is enough, as the attribute holds "0" or "1" before its newline.
    const ssize_t got = read(fd, &c, 1);
    close(fd);
    if (got != 1) {
        VLIBC_LOG(LOG_ERR, "Can't read file %s", szPath);
        return -1;
    }
    return c == '0' ? 1 : 0;
}
