// The boot lock: one System V semaphore shared by every process that works
// on the boot partitions, and the kernel's boot reference count.
#include <errno.h>
#include <fcntl.h>
#include <sys/sem.h>
#include <unistd.h>

#include "boot/vemo_boot.h"
#include "core/vlibc_err.h"
#include "core/vlibc_proc.h"

namespace {

// semctl's fourth argument, which the C library leaves to the caller.
union SemArg {
    int val;
    semid_ds *buf;
    unsigned short *array;
};

// Removing and creating may race with another creator; a few rounds settle it.
const int kSemAttempts = 4;

// A set made by root (this user) that nobody else may use.
bool SemSetTrusted(int semId)
{
    semid_ds ds;
    SemArg arg;
    arg.buf = &ds;
    if (semctl(semId, 0, IPC_STAT, arg) != 0) {
        return false;
    }
    return ds.sem_perm.uid == geteuid() && ds.sem_perm.cuid == geteuid() &&
           (ds.sem_perm.mode & 0077) == 0 && ds.sem_nsems == 1;
}

int SemOp(int semId, short delta)
{
    sembuf op = {0, delta, SEM_UNDO};
    return semop(semId, &op, 1);
}

// Writes one character into the kernel's reference count: 0 or -1, logged.
int RefCountWrite(char c)
{
    int fd = open(VEMO_BOOT_INSTALL_FLAG, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        syslog(LOG_ERR, "%s(%d): failed to open %s", __FILE_NAME__, __LINE__,
               VEMO_BOOT_INSTALL_FLAG);
        return -1;
    }
    int ret = 0;
    if (VLIBCProcWrite(fd, &c, 1) < 1) {
        if (c == '1') {
            syslog(LOG_ERR, "%s(%d): failed to inc refcnt on %s", __FILE_NAME__, __LINE__,
                   VEMO_BOOT_INSTALL_FLAG);
        } else {
            syslog(LOG_ERR, "%s(%d): failed to dec refcnt on %s", __FILE_NAME__, __LINE__,
                   VEMO_BOOT_INSTALL_FLAG);
        }
        ret = -1;
    }
    close(fd);
    return ret;
}

} // namespace

int VEMOBootSemGet(int *pSemId)
{
    if (!pSemId) {
        return 0;
    }
    for (int attempt = 0; attempt < kSemAttempts; attempt++) {
        // 0600: every program that takes this lock runs as root, and a set
        // that others could take would let any user stop every upgrade.
        int semId = semget(VEMO_BOOT_SEM_KEY, 1, IPC_CREAT | IPC_EXCL | 0600);
        if (semId >= 0) {
            SemArg arg;
            arg.val = 1;
            if (semctl(semId, 0, SETVAL, arg) != 0) {
                // A set left at 0 would make every later lock wait for ever.
                semctl(semId, 0, IPC_RMID);
                return 0;
            }
            *pSemId = semId;
            return 1;
        }
        if (errno != EEXIST) {
            return 0;
        }
        semId = semget(VEMO_BOOT_SEM_KEY, 1, 0);
        if (semId < 0) {
            if (errno == ENOENT) {
                continue; // removed meanwhile
            }
            return 0;
        }
        if (SemSetTrusted(semId)) {
            *pSemId = semId;
            return 1;
        }
        // A set that someone else made, or that others may take, is not
        // the lock: it is removed and made afresh.
        if (semctl(semId, 0, IPC_RMID) != 0 && errno != EINVAL && errno != EIDRM) {
            return 0;
        }
    }
    return 0;
}

int VEMOBootSemSignal(void)
{
    int semId = -1;
    if (!VEMOBootSemGet(&semId)) {
        VLIBC_LOG(LOG_ERR, "VEMOBootSemGet fail\n");
        return 0;
    }
    if (SemOp(semId, 1) != 0) {
        VLIBC_LOG(LOG_ERR, "semop fail semid %d errno %d\n", semId, errno);
        return 0;
    }
    return 1;
}

int VEMOBootInstallFlagSupported(void) { return 1; }

int VEMOBootLock(void)
{
    int semId = -1;
    if (!VEMOBootSemGet(&semId)) {
        VLIBC_LOG(LOG_ERR, "VEMOBootSemGet fail\n");
        VLIBC_LOG(LOG_ERR, "Wait fail");
        return 0;
    }
    if (SemOp(semId, -1) != 0) {
        VLIBC_LOG(LOG_ERR, "semop fail semid %d errno %d\n", semId, errno);
        VLIBC_LOG(LOG_ERR, "Wait fail");
        return 0;
    }
    if (VEMOBootInstallFlagSupported() && RefCountWrite('1') != 0) {
        VEMOBootSemSignal();
        return 0;
    }
    return 1;
}

int VEMOBootUnlock(void)
{
    int ret = 1;
    if (VEMOBootInstallFlagSupported() && RefCountWrite('0') != 0) {
        ret = 0;
    }
    if (!VEMOBootSemSignal()) {
        VLIBC_LOG(LOG_ERR, "Signal fail");
    }
    return ret;
}
