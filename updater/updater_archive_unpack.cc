// Unpacking the system archive in a child process, polled once a second.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "core/vlibc_proc.h"
#include "updater/updater_archive.h"
#include "updater/updater_util.h"

namespace {

constexpr int kPollMs = 1000;

// The child: xz's output goes into the target, opened without following a
// link planted at its name. Never returns.
[[noreturn]] void UnpackChild(const char *szXz, const char *szSrc, const char *szDst)
{
    int fd = open(szDst, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) {
        VLIBC_LOG(LOG_ERR, "Failed to open %s [%m]", szDst);
        _exit(1);
    }
    execl(szXz, szXz, "-cd", szSrc, static_cast<char *>(nullptr));
    _exit(1);
}

// Waits up to a second for the child to end (at once when it has).
void PollWait(int pidfd)
{
    if (pidfd < 0) {
        sleep(1);
        return;
    }
    struct pollfd pfd = {pidfd, POLLIN, 0};
    while (poll(&pfd, 1, kPollMs) < 0 && errno == EINTR) {
    }
}

void ProgressWrite(const char *szDst, int64_t llExtractKB)
{
    struct stat st;
    if (stat(szDst, &st) != 0) {
        if (errno != ENOENT) {
            VLIBC_LOG(LOG_ERR, "failed to stat %s, err=%m", szDst);
        }
        return;
    }
    UPDTProgressSet('C', UPDTIUnpackProgress(st.st_size / 1024, llExtractKB));
}

} // namespace

int UPDTIUnpackProgress(int64_t llWrittenKB, int64_t llExtractKB)
{
    if (llExtractKB <= 0 || llWrittenKB <= 0) {
        return 0;
    }
    int64_t llPercent = llWrittenKB * 100 / llExtractKB;
    int value = static_cast<int>(static_cast<double>(llPercent) * 0.7);
    return value > 70 ? 70 : value;
}

int UPDTIArchiveUnpack(const char *szXz, const char *szSrc, const char *szDst, int64_t llExtractKB)
{
    pid_t pid = VLIBCProcFork();
    if (pid < 0) {
        VLIBC_LOG(LOG_ERR, "VLIBCProcFork fail[0x%04X %s:%d]", VLIBCErrGet(), VLIBCErrGetFile(),
                  VLIBCErrGetLine());
        return -1;
    }
    if (pid == 0) {
        UnpackChild(szXz, szSrc, szDst);
    }

    // A descriptor that becomes readable when the child ends, so the wait
    // ends with the child rather than at the next full second.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    // Its own wait loop rather than the exec family's: it writes the progress
    // while the child runs.
    int status = 0;
    for (;;) {
        pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            break;
        }
        if (ended < 0 && errno != EINTR) {
            VLIBC_LOG(LOG_ERR, "failed to wait for %d [%m]", static_cast<int>(pid));
            status = -1;
            break;
        }
        ProgressWrite(szDst, llExtractKB);
        PollWait(pidfd);
    }
    if (pidfd >= 0) {
        close(pidfd);
    }
    if (UPDTWaitResult(status, -1) != 0) {
        VLIBC_LOG(LOG_ERR, "UPDTExecute(%s -cd %s > %s) fail.", szXz, szSrc, szDst);
        return -1;
    }
    // The archive is on the disk before its manifest line names it.
    if (UPDTFileSync(szDst) != 0) {
        VLIBC_LOG(LOG_ERR, "failed to flush %s [%m]", szDst);
        return -1;
    }
    return 0;
}
