/*
 * Blocks until the child changes state; other failures return -1 with errno intact, which
 * VLIBIProcWaitExitCode relies on.
 */
#include <errno.h>
#include <sys/wait.h>

#include "core/proc_internal.h"

pid_t VLIBIProcWait(pid_t pid, int *status)
{
    pid_t rc;
    do {
        rc = waitpid(pid, status, 0);
    } while (rc < 0 && errno == EINTR);
    return rc;
}
