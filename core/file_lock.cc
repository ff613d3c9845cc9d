#include <sys/file.h>

#include "core/file_lock_internal.h"
#include "core/vlibc_err.h"
#include "core/vlibc_lock.h"

namespace {

struct LockRequest {
    unsigned int bits;
    int op;
};

// One walk over the table: 1 when every requested lock is held, 0 to try
// again, -1 to give up at once. A failed attempt holds nothing it took.
int LockAttempt(void *ctx)
{
    const LockRequest *req = static_cast<const LockRequest *>(ctx);
    unsigned int touched = 0;
    for (VLIBCFileLockEntry *entry = VLIBCFileLockTableGet(); entry->bit != 0; ++entry) {
        if ((entry->bit & req->bits) == 0) {
            continue;
        }
        touched |= entry->bit;
        if (entry->stream != nullptr) {
            ++entry->refCount;
            // A lock held shared cannot become exclusive; waiting would not help.
            if (entry->mode == (LOCK_SH | LOCK_NB) && req->op == (LOCK_EX | LOCK_NB)) {
                VLIBCFileUnlock(touched);
                return -1;
            }
            continue;
        }
        entry->stream = fopen(entry->path, "re");
        if (entry->stream == nullptr) {
            VLIBCFileUnlock(touched);
            return 0;
        }
        entry->refCount = 1;
        if (flock(fileno(entry->stream), req->op) != 0) {
            VLIBCFileUnlock(touched);
            return 0;
        }
        entry->mode = req->op;
    }
    return 1;
}

bool IsLockOperation(int op)
{
    return op == LOCK_SH || op == LOCK_EX || op == (LOCK_SH | LOCK_NB) || op == (LOCK_EX | LOCK_NB);
}

} // namespace

int VLIBCFileLock(unsigned int request, int timeoutSeconds)
{
    LockRequest req = {request & ~static_cast<unsigned int>(VLIBC_FILE_LOCK_OP_MASK),
                       static_cast<int>(request & VLIBC_FILE_LOCK_OP_MASK)};
    // Any other operation would fail every attempt, and forever with -1.
    if (!IsLockOperation(req.op)) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    if (VLIBCFileLockCheckDir() != 0) {
        return -1;
    }
    if (VLIBIFileLockRetry(timeoutSeconds, LockAttempt, &req) != 1) {
        VLIBC_ERR_SET(VLIBC_ERR_LOCK);
        return -1;
    }
    return 0;
}
