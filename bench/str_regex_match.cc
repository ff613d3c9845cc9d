// One match of a disk model against the costliest model keys that the
// databases' match still compiles (256 atoms once every repetition is
// counted as its copies, four assertions), against a real key: the time one
// lookup may spend on one key. Groups that may match empty, repeated within
// bounds, and assertions before parts that may match empty cost the C
// library most; plain runs of "+" or long intervals of one character far
// less. The last rows are refused before compiling (loops over an empty
// match, which take the C library seconds to minutes): their time is the
// judging alone. The text is a model of the longest kind with room left in
// its 64 bytes.
#include <benchmark/benchmark.h>
#include <regex.h>

#include "disk/vemo_disk.h"

namespace {

const char kModel[] = "WDC WD40EFRX-68N32N0 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef";

const char *const kPatterns[] = {
    "^WDC WD[0-9]{2}E[FZ][AR]X-",        // a real key
    "E++++++++",                         // a run of "+": 256 copies
    "E{1,256}",                          // a long interval
    "(.*){1,256}",                       // a group that may match empty, 256 times
    "((.?){1,2}){1,128}",                // the same nested
    "(.?|.?){1,128}",                    // two branches that may match empty
    "(((.?){1,4}){1,8}){1,8}",           // three levels of intervals
    "(.?){1,255}x",                      // no match at the end
    "((.*)?){1,256}",                    // an optional loop, 256 times
    "((((.?){1,2}){1,2}){1,2}){1,32}",   // four levels of intervals
    "(\\b|\\B|^|$)(.?){1,28}(.{1,200})", // four assertions before empty matches
    "(\\b(.?){1,7}){1,4}",               // assertions repeated between them
    "^XX(((a*)*){1,8}){1,8}",            // refused: a loop over "a*", repeated
    "(((.*)*){1,16}){1,16}",             // refused
    "((((.*)*)*)*){1,256}",              // refused
    "((.?|.?){1,128})*",                 // refused: a loop over 128 empty matches
    "^(.?){1,254}$",                     // refused: an anchor before 254 empty matches
};

void BM_RegexMatch(benchmark::State &state)
{
    const char *szPattern = kPatterns[state.range(0)];
    state.SetLabel(szPattern);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            VEMOStrRegexMatch(kModel, szPattern, REG_EXTENDED | REG_ICASE, 0, 0));
    }
}
BENCHMARK(BM_RegexMatch)
    ->DenseRange(0, sizeof(kPatterns) / sizeof(kPatterns[0]) - 1)
    ->Unit(benchmark::kMillisecond);

} // namespace
