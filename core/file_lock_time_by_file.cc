/*
 * Takes a flock on a file named by the caller, creating the file if needed, and retries until the
 * time-out is used up. The result is 1 for success and 0 for failure, not 0 and -1.
 */
#include <fcntl.h>
#include <sys/file.h>

#include "core/file_lock_internal.h"
#include "core/vlibc_err.h"
#include "core/vlibc_lock.h"

namespace {

struct FileLockRequest {
    int fd;
    int op;
};

int FileLockAttempt(void *ctx)
{
    const FileLockRequest *req = static_cast<const FileLockRequest *>(ctx);
    // The operation carries LOCK_NB, so flock returns at once and the waiting is left to the retry
    // loop. Every failure counts as "try again".
    return flock(req->fd, req->op) == 0 ? 1 : 0;
}

} // namespace

int VLIBCFileLockTimeByFile(const char *path, int exclusive, int timeoutSeconds, int *fd)
{
    if (path == nullptr || fd == nullptr) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return 0;
    }
    int lockFd = open(path, O_RDWR | O_NONBLOCK | O_CREAT | O_CLOEXEC, 0644);
    if (lockFd < 0) {
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        return 0;
    }
    *fd = lockFd;
    FileLockRequest req = {lockFd, (exclusive != 0 ? LOCK_EX : LOCK_SH) | LOCK_NB};
    if (VLIBIFileLockRetry(timeoutSeconds, FileLockAttempt, &req) != 1) {
        VLIBC_ERR_SET(VLIBC_ERR_LOCK);
        return 0;
    }
    return 1;
}
