/*
 * Makes sure a regular file stands at each path of the lock table, stopping at the first one that
 * cannot be opened.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "core/vlibc_lock.h"

int VLIBCFileLockCheckDir()
{
    for (const VLIBCFileLockEntry *entry = VLIBCFileLockTableGet(); entry->bit != 0; ++entry) {
        struct stat st;
        if (stat(entry->path, &st) == 0 && S_ISREG(st.st_mode)) {
            continue;
        }
        int fd = open(entry->path, O_WRONLY | O_CREAT | O_CLOEXEC, 0444);
        if (fd < 0) {
            VLIBC_ERR_SET(VLIBC_ERR_OPEN);
            return -1;
        }
        // The umask may have taken bits from 0444 at creation. A failure here is only logged and
        // the walk goes on.
        if (fchmod(fd, 0444) != 0) {
            VLIBC_LOG(LOG_ERR, "fchmod failed, %m");
        }
        close(fd);
    }
    return 0;
}
