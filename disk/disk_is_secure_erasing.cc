// Whether a secure erase of the disk runs: the registry in /tmp names the
// eraser's pid under the device path.
#include <stdlib.h>
#include <sys/stat.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_proc.h"
#include "disk/vemo_disk.h"

namespace {

// The registry sits in world-writable /tmp: only a regular file of root is
// read, so that no other user can plant one. A file of root cannot be
// replaced by another user there (sticky folder).
bool RegistryTrusted() { return VLIBCFileTmpTrustedAt(VEMO_DISK_ERASING_PID_FILE) == 1; }

} // namespace

int VEMODiskIsSecureErasing(const char *szDevPath)
{
    if (!szDevPath) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return 0;
    }
    if (!RegistryTrusted()) {
        return 0;
    }
    char szPid[1024] = {};
    if (VLIBCFileGetKeyValue(VEMO_DISK_ERASING_PID_FILE, szDevPath, szPid, sizeof(szPid), 0) <= 0) {
        return 0;
    }
    const long pid = strtol(szPid, nullptr, 10);
    return pid > 0 && pid <= 0x7fffffff && VLIBCProcAlive(static_cast<pid_t>(pid)) ? 1 : 0;
}
