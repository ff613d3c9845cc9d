#include <stdlib.h>
#include <unistd.h>

#include "core/proc_internal.h"
#include "core/vlibc_err.h"
#include "core/vlibc_proc.h"

int VLIBCExecl(const char *path, int options, const char *argument, ...)
{
    va_list ap;
    va_start(ap, argument);
    // Built before the fork: the child only executes.
    char **argv = VLIBIProcArgvBuild(path, argument, ap);
    va_end(ap);
    if (argv == nullptr) {
        return -1;
    }
    VLIBIChildSignalGuard waitable;
    pid_t pid = VLIBCProcForkEx(options);
    if (pid == 0) {
        if (options & VLIBC_PROC_OWNER_CREDS) {
            VLIBIProcExecAsOwner(path, argv);
        } else {
            execv(path, argv);
        }
        _exit(255);
    }
    free(argv);
    if (pid < 0) {
        VLIBC_ERR_SET(VLIBC_ERR_CHILD);
        return -1;
    }
    // Detached: the program runs on as an orphan; there is nothing to wait for.
    if (options & VLIBC_PROC_DETACH) {
        return 0;
    }
    return VLIBIProcWaitExitCode(pid);
}
