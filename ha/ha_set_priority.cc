/*
 * Applies CPU, I/O and OOM priority values to the calling process, in that order. The first two
 * are set without looking at the outcome; the OOM part ends at the first file that accepts its
 * value.
 */
#include <limits.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "ha/ha_priority.h"

namespace {

const int kIoprioWhoProcess = 1;
const int kIoprioClassShift = 13;
const int kIoprioClassBestEffort = 0x4000;

bool WriteOneInt(const char *szPath, int value)
{
    FILE *fp = fopen(szPath, "we");
    if (fp == nullptr) {
        return false;
    }
    int n = fprintf(fp, "%d\n", value);
    // The text is buffered, so a value the kernel refuses shows up only when fclose flushes it.
    bool ok = fclose(fp) == 0 && n > 0;
    return ok;
}

} // namespace

void HASetPriority(int nice, int ioprio, int oomScoreAdj, int oomAdj)
{
    setpriority(PRIO_PROCESS, 0, nice);
    // A level without a class gets the best-effort class: 4 becomes 0x4004.
    if ((ioprio >> kIoprioClassShift) == 0) {
        ioprio |= kIoprioClassBestEffort;
    }
    syscall(SYS_ioprio_set, kIoprioWhoProcess, getpid(), ioprio);
    // Only one of the two OOM files is written: the new interface when it
    // works, else the old one.
    if (oomScoreAdj == INT_MIN) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
    } else if (WriteOneInt("/proc/self/oom_score_adj", oomScoreAdj)) {
        return;
    }
    if (oomAdj == INT_MIN) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
    } else if (WriteOneInt("/proc/self/oom_adj", oomAdj)) {
        return;
    }
    VLIBC_ERR_SET(VLIBC_ERR_WRITE);
}
