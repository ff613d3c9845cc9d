// A capability flag asked again after its first answer, against the generic
// test that reads the settings file on every call. The process runs chrooted
// into a fake appliance root whose "/etc.defaults/vemoinfo.conf" holds 2,000
// lines with the flag last. The counter reads_per_query is the number of
// read system calls per query, from the process's own I/O accounting: the
// cached flag does none.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "bench/bench_proc.h"
#include "tests/support/isolation.h"

#include "core/vlibc_flags.h"

namespace {

struct FakeRoot {
    vemotest::TempRoot root; // removed after the destructor went back
    int realRoot = -1;
    int procIo = -1;
    bool ok = false;

    FakeRoot()
    {
        std::string conf;
        char line[32];
        for (int i = 0; i < 1999; ++i) {
            snprintf(line, sizeof(line), "support_%04d=\"no\"\n", i);
            conf += line;
        }
        root.Write("/etc.defaults/vemoinfo.conf", conf + "supportsas=\"yes\"\n");
        procIo = open("/proc/self/io", O_RDONLY | O_CLOEXEC);
        realRoot = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ok = procIo >= 0 && realRoot >= 0 && chroot(root.path().c_str()) == 0 && chdir("/") == 0;
    }
    ~FakeRoot()
    {
        // Back to the real root, where `root` is removed.
        if (ok && (fchdir(realRoot) != 0 || chroot(".") != 0)) {
            perror("back to the real root");
        }
    }

    // Read system calls of this process so far.
    long ReadCalls() const { return benchproc::ReadCalls(procIo); }
};

FakeRoot &Root()
{
    static FakeRoot root;
    return root;
}

// Runs the query in the loop and reports the read calls per query; the two
// reads of the accounting file itself are taken off.
template <typename Query>
void Measure(benchmark::State &state, Query query)
{
    if (!Root().ok) {
        state.SkipWithError("needs root to chroot");
        return;
    }
    if (query() != 1) {
        state.SkipWithError("flag not read as yes");
        return;
    }
    long before = Root().ReadCalls();
    long probe = Root().ReadCalls() - before;
    before = Root().ReadCalls();
    for (auto _ : state) {
        benchmark::DoNotOptimize(query());
    }
    long calls = Root().ReadCalls() - before - probe;
    state.counters["reads_per_query"] = static_cast<double>(calls) / state.iterations();
}

void BM_KeyIsYesReadsTheFile(benchmark::State &state)
{
    Measure(state, [] { return VLIBCConfKeyIsYes("supportsas"); });
}
BENCHMARK(BM_KeyIsYesReadsTheFile);

void BM_CachedFlagSecondQuery(benchmark::State &state)
{
    Measure(state, [] { return VLIBCConfSupportSas(); });
}
BENCHMARK(BM_CachedFlagSecondQuery);

} // namespace
