/*
 * Runs a program from a ready argv, either waiting for its exit code or detached.
 */
#include <unistd.h>

#include "core/proc_internal.h"
#include "core/vlibc_err.h"
#include "core/vlibc_proc.h"

int VLIBCExecv(const char *path, char *const argv[], int wait)
{
    VLIBIChildSignalGuard waitable;
    pid_t pid = VLIBCProcForkEx(wait ? 0 : VLIBC_PROC_DETACH);
    if (pid == 0) {
        VLIBIProcStdioNull();
        // execv returns only on failure; _exit then reports 255 without running the parent's exit
        // handlers or flushing its copied stdio buffers.
        execv(path, argv);
        _exit(255);
    }
    if (!wait) {
        // For a detached start, 1 is the parent's sign of success.
        return pid == 1 ? 0 : -1;
    }
    if (pid < 0) {
        return -1;
    }
    return VLIBIProcWaitExitCode(pid);
}
