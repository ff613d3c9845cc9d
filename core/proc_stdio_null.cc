/*
 * Opens "/dev/null" once and duplicates it onto descriptors 0 to 2; if the open fails, they stay
 * unchanged.
 */
#include <fcntl.h>
#include <unistd.h>

#include "core/proc_internal.h"

void VLIBIProcStdioNull()
{
    int fd = open("/dev/null", O_RDWR);
    if (fd < 0) {
        return;
    }
    for (int target = 0; target <= 2; ++target) {
        if (fd != target) {
            dup2(fd, target);
        }
    }
    // With a standard descriptor closed at entry, open may return 0, 1 or 2; that one must stay
    // open.
    if (fd > 2) {
        close(fd);
    }
}
