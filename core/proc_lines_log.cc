#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "core/proc_internal.h"
#include "core/vlibc_err.h"
#include "core/vlibc_proc.h"
#include "core/vlibc_str.h"

namespace {

// The child's side: the pipe on its error output (and its standard output
// with isOutputToo), over what the fork's options put there.
[[noreturn]] void ChildRun(const char *path, char *const argv[], int fdPipe, bool isOutputToo)
{
    if ((isOutputToo && dup2(fdPipe, 1) < 0) || dup2(fdPipe, 2) < 0) {
        _exit(127);
    }
    execv(path, argv);
    _exit(127);
}

void LinesLog(FILE *fp, const char *log, bool isSyslog)
{
    char szLine[1024];
    while (VLIBCProcFgets(szLine, sizeof(szLine), fp) != nullptr) {
        szLine[strcspn(szLine, "\n")] = '\0';
        if (szLine[0] == '\0') {
            continue;
        }
        if (isSyslog) {
            VLIBC_LOG(LOG_ERR, "%s", szLine);
        }
        VLIBCErrorLogStampedSet(log, szLine);
    }
}

} // namespace

int VLIBCProcLinesLog(const char *path, int options, bool isOutputToo, char *const argv[],
                      const char *log, bool isSyslog)
{
    // The pipe must reach the child, and the child must be waited for.
    if (path == nullptr || argv == nullptr ||
        (options & (VLIBC_PROC_CLOSE_FDS | VLIBC_PROC_DETACH))) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        VLIBC_ERR_SET(VLIBC_ERR_SYSCALL);
        return -1;
    }
    VLIBIChildSignalGuard waitable;
    pid_t pid = VLIBCProcForkEx(options);
    if (pid == 0) {
        close(fds[0]);
        ChildRun(path, argv, fds[1], isOutputToo);
    }
    close(fds[1]);
    FILE *fp = pid > 0 ? fdopen(fds[0], "r") : nullptr;
    if (fp == nullptr) {
        close(fds[0]);
    } else {
        LinesLog(fp, log, isSyslog);
        fclose(fp);
    }
    int status = 0;
    if (pid < 0 || VLIBIProcWait(pid, &status) < 0) {
        VLIBC_ERR_SET(VLIBC_ERR_CHILD);
        return -1;
    }
    return status;
}
