#include <errno.h>
#include <signal.h>

#include "core/vlibc_err.h"
#include "core/vlibc_proc.h"

int VLIBCProcAlive(pid_t pid)
{
    // kill(0, 0) and kill(-1, 0) ask about groups of processes and succeed.
    if (pid <= 0) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return 0;
    }
    return kill(pid, 0) == 0 || errno == EPERM ? 1 : 0;
}
