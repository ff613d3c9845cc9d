// Running /bin/true through VLIBCExec against posix_spawn and waitpid.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include "core/vlibc_proc.h"

// The baseline spawns and reaps one child per iteration, and the other loop makes one VLIBCExec
// call, stopping with an error on a nonzero return.
extern char **environ;

static void BM_PosixSpawnTrue(benchmark::State &state)
{
    char *argv[] = {const_cast<char *>("/bin/true"), nullptr};
    for (auto _ : state) {
        pid_t pid;
        if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("posix_spawn failed");
            break;
        }
        int status = 0;
        // Reaping here times the child's whole life and keeps zombies from piling up.
        waitpid(pid, &status, 0);
        benchmark::DoNotOptimize(status);
    }
}
// Waiting uses little CPU time here, so wall time must set the iteration count.
BENCHMARK(BM_PosixSpawnTrue)->UseRealTime();

static void BM_VLIBCExecTrue(benchmark::State &state)
{
    for (auto _ : state) {
        int code = VLIBCExec("/bin/true");
        if (code != 0) {
            state.SkipWithError("VLIBCExec failed");
            break;
        }
        benchmark::DoNotOptimize(code);
    }
}
BENCHMARK(BM_VLIBCExecTrue)->UseRealTime();
