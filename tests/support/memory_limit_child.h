// Runs a piece of library code in a forked child whose address space may
// grow only a little, so that an allocation the code makes for a long line
// really fails (getline's ENOMEM). The child hands back the call's result and
// the thread's error code. Not usable under AddressSanitizer, which reserves
// its shadow memory and dies instead of answering NULL.
#pragma once

#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "core/vlibc_err.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEMO_TEST_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VEMO_TEST_UNDER_ASAN 1
#endif

#ifdef VEMO_TEST_UNDER_ASAN
#define SKIP_UNDER_ASAN()                                                                          \
    GTEST_SKIP() << "an address-space limit needs the build without AddressSanitizer"
#else
#define SKIP_UNDER_ASAN()                                                                          \
    do {                                                                                           \
    } while (0)
#endif

namespace vemotest {

struct LimitedAnswer {
    bool ran = false; // the child reported back
    int result = 0;
    int code = 0; // VLIBCErrGet() after the call
};

// The child's address space may grow by `headroom` bytes past its size at
// the fork; the error state is cleared before `body` runs.
inline LimitedAnswer RunWithMemoryLimit(size_t headroom, const std::function<int()> &body)
{
    LimitedAnswer answer;
    int fds[2];
    if (pipe(fds) != 0) {
        return answer;
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        long pages = 0;
        if (FILE *fp = fopen("/proc/self/statm", "re")) {
            if (fscanf(fp, "%ld", &pages) != 1) {
                pages = 0;
            }
            fclose(fp);
        }
        rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + headroom;
        struct rlimit rl = {limit, limit};
        if (pages == 0 || setrlimit(RLIMIT_AS, &rl) != 0) {
            _exit(2);
        }
        VLIBCErrSet(0, nullptr, 0);
        int out[2] = {body(), VLIBCErrGet()};
        _exit(write(fds[1], out, sizeof(out)) == static_cast<ssize_t>(sizeof(out)) ? 0 : 3);
    }
    close(fds[1]);
    int in[2];
    answer.ran = pid > 0 && read(fds[0], in, sizeof(in)) == static_cast<ssize_t>(sizeof(in));
    close(fds[0]);
    int status = 0;
    if (pid > 0) {
        waitpid(pid, &status, 0);
    }
    if (answer.ran) {
        answer.result = in[0];
        answer.code = in[1];
    }
    return answer;
}

} // namespace vemotest
