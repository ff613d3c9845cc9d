// What the benchmarks read of their own process.
#pragma once

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace benchproc {

// Read system calls of this process so far, from its open "/proc/self/io";
// -1 when it cannot be read.
inline long ReadCalls(int procIo)
{
    char buf[512];
    ssize_t n = pread(procIo, buf, sizeof(buf) - 1, 0);
    if (n <= 0) {
        return -1;
    }
    buf[n] = '\0';
    const char *p = strstr(buf, "syscr:");
    return p ? atol(p + 6) : -1;
}

} // namespace benchproc
