/*
 * Reads the nice value, I/O priority and out-of-memory setting of the calling process so that they
 * can be restored later; only the last of these decides between success and failure.
 */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "ha/ha_priority.h"

namespace {

const int kIoprioWhoProcess = 1;

bool ReadOneInt(const char *szPath, int *pValue)
{
    FILE *fp = fopen(szPath, "re");
    if (fp == nullptr) {
        return false;
    }
    bool ok = fscanf(fp, "%d", pValue) == 1;
    fclose(fp);
    return ok;
}

} // namespace

int HAGetPriority(int *pNice, int *pIoprio, int *pOomScoreAdj, int *pOomAdj)
{
    if (pNice == nullptr || pIoprio == nullptr || pOomScoreAdj == nullptr || pOomAdj == nullptr) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return 0;
    }
    *pNice = getpriority(PRIO_PROCESS, 0);
    *pIoprio = (int)syscall(SYS_ioprio_get, kIoprioWhoProcess, getpid());
    // The older oom_adj is tried only when this read fails, so on success one output keeps the
    // caller's value.
    if (ReadOneInt("/proc/self/oom_score_adj", pOomScoreAdj)) {
        return 1;
    }
    if (ReadOneInt("/proc/self/oom_adj", pOomAdj)) {
        return 1;
    }
    VLIBC_ERR_SET(VLIBC_ERR_READ);
    return 0;
}
