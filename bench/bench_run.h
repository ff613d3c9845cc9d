// The run of a benchmark program's set: its report, and an exit status that
// says whether every benchmark could run. A benchmark that cannot (it needs
// root, say) ends with SkipWithError: its line shows "ERROR OCCURRED: ..."
// and the program then exits 1.
#pragma once

#include <benchmark/benchmark.h>
#include <stdio.h>

#include <vector>

namespace vemobench {

// The reporter that --benchmark_format chooses (the console's by default),
// counting the runs that could not be made.
class CheckedReporter : public benchmark::BenchmarkReporter {
  public:
    // After benchmark::Initialize, which reads the format.
    CheckedReporter() : display(benchmark::CreateDefaultDisplayReporter()) {}

    bool ReportContext(const Context &context) override { return display->ReportContext(context); }

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.error_occurred) {
                failed++;
            }
        }
        display->ReportRuns(runs);
    }

    void Finalize() override { display->Finalize(); }

    int failed = 0;

  private:
    benchmark::BenchmarkReporter *display; // the library's own, never freed
};

// Runs the benchmarks that the command line selects: 0 when every run was
// made, else 1 after a line on stderr that says how many were not.
inline int RunChecked(CheckedReporter &reporter)
{
    benchmark::RunSpecifiedBenchmarks(&reporter);
    fflush(stdout);
    if (reporter.failed == 0) {
        return 0;
    }
    fprintf(stderr, "%d benchmark run%s could not be made (ERROR OCCURRED above)\n",
            reporter.failed, reporter.failed == 1 ? "" : "s");
    return 1;
}

} // namespace vemobench
