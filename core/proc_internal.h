// Internal helpers of the process helpers.
#pragma once

#include <errno.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/types.h>

#include "core/vlibc_err.h"

// Keeps SIGCHLD waitable while it lives: a disposition of SIG_IGN or the
// SA_NOCLDWAIT flag makes the kernel reap children itself, so that every wait
// would fail with ECHILD and every program would look successful. Both are
// cleared for the guard's life and put back afterwards.
class VLIBIChildSignalGuard {
  public:
    VLIBIChildSignalGuard();
    ~VLIBIChildSignalGuard();
    VLIBIChildSignalGuard(const VLIBIChildSignalGuard &) = delete;
    VLIBIChildSignalGuard &operator=(const VLIBIChildSignalGuard &) = delete;

  private:
    struct sigaction saved_;
    bool changed_;
};

// waitpid retried while it fails with EINTR.
pid_t VLIBIProcWait(pid_t pid, int *status);

// Puts standard input, output and error on "/dev/null" (read-write).
void VLIBIProcStdioNull();

// Clears close-on-exec on fd, logging a failure.
void VLIBIProcFdInheritable(int fd);

// A zeroed argument vector: path, the arguments up to a NULL (the first is
// `first`), NULL. Freed with free(); NULL with 0x0200 when memory runs out.
char **VLIBIProcArgvBuild(const char *path, const char *first, va_list ap);

// Executes the program as its file's owner: the file is opened once, its owner
// taken from that open file, the process switched fully to the owner's ids
// and that same file executed. Returns only on failure.
void VLIBIProcExecAsOwner(const char *path, char *const argv[]);

// Waits for a child run to its end: its exit code (0-255); -1 with 0x2A00 when
// it ended by a signal or the wait failed. A child that was reaped elsewhere
// (ECHILD) counts as 0.
int VLIBIProcWaitExitCode(pid_t pid);

// One read or write call retried while it fails with EINTR, at most three
// calls; errno is restored to its value at entry. -1 with 0x0D00 for a
// negative descriptor, a NULL buffer or a zero count.
template <typename Call>
ssize_t VLIBIProcRetryIo(int fd, const void *buffer, size_t count, Call call)
{
    if (fd < 0 || buffer == nullptr || count == 0) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    int saved = errno;
    ssize_t n = -1;
    for (int calls = 0; calls < 3; ++calls) {
        n = call();
        if (n >= 0 || errno != EINTR) {
            break;
        }
    }
    errno = saved;
    return n;
}
