// The System V semaphore of a host, which serialises access to its chip's
// GPIO register across processes. It is shared with the appliance's other
// programs by its key, so its key and mode are fixed.
#include <errno.h>
#include <sys/ipc.h>
#include <sys/sem.h>

#include "core/vlibc_err.h"
#include "ebox/ebox_internal.h"

namespace {

int SemStep(EBOX_HANDLE *pHandle, short delta)
{
    if (pHandle == nullptr) {
        return 0;
    }
    if (pHandle->Semid < 0 && !VEMOEBox3xxxSemGet(pHandle, &pHandle->Semid)) {
        VLIBC_LOG(LOG_ERR, "VEMOEBox3xxxSemGet fail\n");
        return 0;
    }
    sembuf op = {0, delta, SEM_UNDO};
    while (semop(pHandle->Semid, &op, 1) != 0) {
        if (errno != EINTR) {
            VLIBC_LOG(LOG_ERR, "semop fail semid %d errno %d\n", pHandle->Semid, errno);
            return 0;
        }
    }
    return 1;
}

} // namespace

int VEMOEBox3xxxSemGet(EBOX_HANDLE *pHandle, int *pSemid)
{
    if (pHandle == nullptr || pSemid == nullptr) {
        return 0;
    }
    const key_t key = static_cast<key_t>(static_cast<unsigned>(pHandle->hostIndex) +
                                         static_cast<unsigned>(VEMO_EBOX_SEM_KEY_BASE));
    const int semid = semget(key, 1, IPC_CREAT | IPC_EXCL | 0666);
    if (semid >= 0) {
        if (semctl(semid, 0, SETVAL, 1) < 0) {
            return 0;
        }
        *pSemid = semid;
        return 1;
    }
    if (errno == EEXIST) {
        *pSemid = semget(key, 1, 0666);
        return 1;
    }
    return 0;
}

int VEMOEBoxSemWait(EBOX_HANDLE *pHandle) { return SemStep(pHandle, -1); }

int VEMOEBoxSemSignal(EBOX_HANDLE *pHandle) { return SemStep(pHandle, 1); }
