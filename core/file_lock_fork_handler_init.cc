/*
 * Registers the handler that resets the lock table in a forked child.
 */
#include <errno.h>
#include <pthread.h>

#include "core/vlibc_err.h"
#include "core/vlibc_lock.h"

void VLIBCFileLockForkHandlerInit()
{
    int rc = pthread_atfork(nullptr, nullptr, VLIBIFileLockAtForkChild);
    if (rc != 0) {
        // pthread_atfork returns its error number instead of setting errno, which %m prints.
        errno = rc;
        VLIBC_LOG(LOG_ERR, "Failed to register fork handler (%m)");
    }
}
