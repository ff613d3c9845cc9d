/*
 * Forks and has the child run VLIBIProcStdioNull before it returns 0 to the caller; a failed fork
 * is logged.
 */
#include <unistd.h>

#include "core/proc_internal.h"
#include "core/vlibc_err.h"
#include "core/vlibc_proc.h"

pid_t VLIBCProcFork()
{
    pid_t pid = fork();
    if (pid < 0) {
        VLIBC_LOG(LOG_ERR, "fork error, errno=%m");
        return -1;
    }
    if (pid == 0) {
        VLIBIProcStdioNull();
    }
    return pid;
}
