/*
 * Waits for one child through VLIBIProcWait and reduces its status to an exit code or an error.
 */
#include <errno.h>
#include <sys/wait.h>

#include "core/proc_internal.h"
#include "core/vlibc_err.h"

int VLIBIProcWaitExitCode(pid_t pid)
{
    int status = 0;
    if (VLIBIProcWait(pid, &status) < 0) {
        if (errno == ECHILD) {
            return 0;
        }
        VLIBC_ERR_SET(VLIBC_ERR_CHILD);
        return -1;
    }
    // WEXITSTATUS has meaning only after a normal exit: exit(3) gives 3, while death by a signal
    // is turned into -1.
    if (!WIFEXITED(status)) {
        VLIBC_ERR_SET(VLIBC_ERR_CHILD);
        return -1;
    }
    return WEXITSTATUS(status);
}
