// The main of every benchmark program without one of its own: Google
// Benchmark's, but the exit status says whether every benchmark could run.
#include "bench/bench_run.h"

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    vemobench::CheckedReporter reporter;
    const int rc = vemobench::RunChecked(reporter);
    benchmark::Shutdown();
    return rc;
}
