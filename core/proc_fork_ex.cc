/*
 * Forks a child and prepares it as the option bits ask before returning 0 in it. With the detach
 * bit a second fork makes the caller's code go on in a grandchild, while the parent waits for the
 * middle child and gets 1 instead of a pid. Without that bit the parent gets the child's pid.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/proc_internal.h"
#include "core/vlibc_err.h"
#include "core/vlibc_lock.h"
#include "core/vlibc_proc.h"

namespace {

void KeepOnlyPath()
{
    const char *path = getenv("PATH");
    // Copied first because clearenv may invalidate the string that getenv returned.
    char *saved = path != nullptr ? strdup(path) : nullptr;
    clearenv();
    if (saved != nullptr) {
        setenv("PATH", saved, 1);
        free(saved);
    }
}

void CloseDescriptorsFrom3()
{
    long limit = sysconf(_SC_OPEN_MAX);
    if (limit <= 3) {
        return;
    }
    if (close_range(3, static_cast<unsigned int>(limit - 1), 0) == 0) {
        return;
    }
    // Falls back to closing one by one when close_range fails, as on kernels that lack it.
    for (long fd = 3; fd < limit; ++fd) {
        close(static_cast<int>(fd));
    }
}

// The middle child of a detaching fork leaves at once; the grandchild goes on
// as an orphan.
void Detach()
{
    pid_t pid = fork();
    if (pid < 0) {
        int err = errno;
        VLIBC_LOG(LOG_ERR, "Failed to fork(). errno=[%d/%m]", err);
        // A nonzero code makes WaitMiddleChild report the failure to the parent.
        _exit(255);
    }
    if (pid > 0) {
        _exit(0);
    }
    usleep(1);
}

void PrepareChild(int options)
{
    if (options & VLIBC_PROC_RESET_PRIORITY) {
        setpriority(PRIO_PROCESS, 0, 0);
    }
    if (options & VLIBC_PROC_CLEAN_ENV) {
        KeepOnlyPath();
    }
    if (options & (VLIBC_PROC_CLOSE_LOCKS | VLIBC_PROC_CLOSE_FDS)) {
        VLIBCFileLockTableCloseAll();
    }
    if (options & VLIBC_PROC_NULL_STDIO) {
        VLIBIProcStdioNull();
    }
    if (options & VLIBC_PROC_CLOSE_FDS) {
        CloseDescriptorsFrom3();
    }
    // Detaching comes before setsid, so the grandchild and not the exiting middle child leads the
    // new session.
    if (options & VLIBC_PROC_DETACH) {
        Detach();
    }
    if (options & VLIBC_PROC_SETSID) {
        setsid();
    }
    if (options & VLIBC_PROC_CHDIR_ROOT) {
        if (chdir("/") != 0) {
            VLIBC_LOG(LOG_ERR, "chdir / failed, %m");
        }
    }
}

// Success only when the middle child exited normally with 0; one killed by a
// signal did not detach anything.
pid_t WaitMiddleChild(pid_t pid)
{
    int status = 0;
    if (VLIBIProcWait(pid, &status) < 0) {
        // Reaped elsewhere: how the child ended is unknown, and this counts as success.
        return errno == ECHILD ? 1 : -1;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : -1;
}

} // namespace

pid_t VLIBCProcForkEx(int options)
{
    // Buffered output is written out now; otherwise both processes would hold a copy and could
    // print it twice.
    fflush(nullptr);
    // The destructor also runs in the child that returns 0, so both sides get the earlier SIGCHLD
    // disposition back.
    VLIBIChildSignalGuard waitable;
    pid_t pid = fork();
    if (pid < 0) {
        VLIBC_ERR_SET(VLIBC_ERR_FORK);
        return -1;
    }
    if (pid == 0) {
        PrepareChild(options);
        return 0;
    }
    if (options & VLIBC_PROC_DETACH) {
        return WaitMiddleChild(pid);
    }
    return pid;
}
