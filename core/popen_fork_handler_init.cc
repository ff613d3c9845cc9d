/*
 * Registers a fork handler that frees the popen table lock in each new child.
 */
#include <errno.h>
#include <pthread.h>

#include "core/vlibc_err.h"
#include "core/vlibc_proc.h"

void VLIBCPopenForkHandlerInit()
{
    int rc = pthread_atfork(nullptr, nullptr, VLIBIPopenTableUnlock);
    if (rc != 0) {
        // pthread_atfork returns its error code, while %m prints errno.
        errno = rc;
        VLIBC_LOG(LOG_ERR, "Failed to register fork handler (%m)");
    }
}
