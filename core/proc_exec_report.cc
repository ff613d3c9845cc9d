#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "core/proc_internal.h"
#include "core/vlibc_err.h"
#include "core/vlibc_proc.h"

namespace {

// The child's side: the program, or its failed start sent back on fdReport
// (when not -1) and exit code 255.
[[noreturn]] void ChildRun(const char *path, int options, char *const argv[], int fdReport)
{
    if (options & VLIBC_PROC_OWNER_CREDS) {
        VLIBIProcExecAsOwner(path, argv);
    } else {
        execv(path, argv);
    }
    if (fdReport >= 0) {
        int err = errno != 0 ? errno : ENOEXEC;
        VLIBCProcWrite(fdReport, &err, sizeof(err));
    }
    _exit(255);
}

// The errno of a failed start read from the report pipe, 0 when the program
// started (the pipe closed on its exec).
int StartErrorRead(int fd)
{
    int err = 0;
    if (VLIBCProcRead(fd, &err, sizeof(err)) != static_cast<ssize_t>(sizeof(err))) {
        err = 0;
    }
    close(fd);
    return err;
}

} // namespace

int VLIBCProcExecReport(const char *path, int options, char *const argv[], int *pStartErr)
{
    // The report travels on a close-on-exec pipe, which 0x04 would close.
    if (pStartErr != nullptr && (options & VLIBC_PROC_CLOSE_FDS)) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    int fds[2] = {-1, -1};
    if (pStartErr != nullptr && pipe2(fds, O_CLOEXEC) != 0) {
        VLIBC_ERR_SET(VLIBC_ERR_CHILD);
        return -1;
    }
    VLIBIChildSignalGuard waitable;
    pid_t pid = VLIBCProcForkEx(options);
    if (pid == 0) {
        if (fds[0] >= 0) {
            close(fds[0]);
        }
        ChildRun(path, options, argv, fds[1]);
    }
    if (fds[1] >= 0) {
        close(fds[1]);
    }
    if (pid < 0) {
        if (fds[0] >= 0) {
            close(fds[0]);
        }
        VLIBC_ERR_SET(VLIBC_ERR_CHILD);
        return -1;
    }
    int err = fds[0] >= 0 ? StartErrorRead(fds[0]) : 0;
    // Detached: the program runs on as an orphan; there is nothing to wait for.
    int code = (options & VLIBC_PROC_DETACH) ? 0 : VLIBIProcWaitExitCode(pid);
    if (pStartErr != nullptr) {
        *pStartErr = err;
    }
    if (err != 0) {
        VLIBC_ERR_SET(VLIBC_ERR_CHILD);
        return -1;
    }
    return code;
}
