// Free bytes of the file system that holds a path.
#include <sys/vfs.h>

#include "core/vlibc_err.h"
#include "volume/vemo_fs.h"

uint64_t VEMOFSGetFSAvailSize(const char *szPath)
{
    if (!szPath) {
        syslog(LOG_ERR, "%s(%d)bad parameter", __func__, __LINE__);
        return 0;
    }
    struct statfs st;
    if (statfs(szPath, &st) != 0) {
        return 0;
    }
    return static_cast<uint64_t>(st.f_bsize) * st.f_bavail;
}
