// The log line of a failed glob of sysfs.
#include <glob.h>

#include "core/vlibc_err.h"
#include "disk/vemo_disk.h"

void VEMODiskGlobFailLog(int rc, const char *szPattern)
{
    if (rc == GLOB_ABORTED) {
        VLIBC_LOG(LOG_ERR, "read error :%s", szPattern);
    } else if (rc == GLOB_NOSPACE) {
        VLIBC_LOG(LOG_ERR, "out of memory to alloc glob function when looking for:%s", szPattern);
    }
}
