/*
 * Closes a stream opened by VLIBCPopenArgv, takes its entry out of the shared table and returns
 * the child's raw wait status.
 */
#include <errno.h>
#include <stdlib.h>

#include "core/popen_table.h"
#include "core/proc_internal.h"
#include "core/vlibc_err.h"
#include "core/vlibc_proc.h"

int VLIBCPclose(FILE *stream)
{
    if (stream == nullptr) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    VLIBIPopenTableLock();
    VLIBCPopenEntry **link = &g_vlibcPopenTable;
    while (*link != nullptr && (*link)->stream != stream) {
        link = &(*link)->next;
    }
    VLIBCPopenEntry *node = *link;
    if (node == nullptr) {
        VLIBIPopenTableUnlock();
        VLIBC_ERR_SET(VLIBC_ERR_PCLOSE);
        return -1;
    }
    // Closing comes before the wait because a child reading the pipe may end only at end of file.
    // It shares one lock with the unlinking, so a newly forked child never walks a closed stream.
    fclose(stream);
    *link = node->next;
    pid_t pid = node->pid;
    free(node);
    VLIBIPopenTableUnlock();

    VLIBIChildSignalGuard waitable;
    int status = 0;
    if (VLIBIProcWait(pid, &status) < 0) {
        // The child was already reaped elsewhere; its status is lost and 0 stands in for it.
        if (errno == ECHILD) {
            return 0;
        }
        VLIBC_ERR_SET(VLIBC_ERR_PCLOSE);
        return -1;
    }
    return status;
}
