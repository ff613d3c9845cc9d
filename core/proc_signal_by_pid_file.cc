#include <signal.h>

#include "core/vlibc_err.h"
#include "core/vlibc_proc.h"

int VLIBCProcSignalByPidFile(const char *path, int signal)
{
    if (path == nullptr || signal < 0) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    // 0 and the negative numbers would signal a process group or everything.
    int pid = VLIBCProcPidFileRead(path);
    if (pid <= 0) {
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        return -1;
    }
    if (kill(pid, signal) != 0) {
        VLIBC_ERR_SET(VLIBC_ERR_SYSCALL);
        return -1;
    }
    return 0;
}
