// What one match of a disk database's pattern costs.
//
// BM_RegexMatch: one match of a disk model against real keys and against
// costly patterns that stay cheap enough to run in this process many times:
// the time one lookup spends on one key it met before (the match keeps the
// compiled patterns). BM_RegexFirstMatch: the real key met for the first
// time. The text is a model of the longest kind with room left in its 64
// bytes.
//
// BM_HostilePattern: patterns that cost the C library's engine seconds,
// gigabytes or its stack, and the real keys that a bound on the pattern's
// shape refused, each matched once in a child process of its own: the
// call's wall time, the child's peak resident memory (getrusage) and its
// answer (1 match, 0 no match or refused). The child may take 2 GiB and 20 s
// of processor time; one that dies is reported with its signal. N(x,d) is x
// wrapped d times in "( ... )?".
#include <benchmark/benchmark.h>
#include <regex.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "disk/vemo_disk.h"

namespace {

const char kModel[] = "WDC WD40EFRX-68N32N0 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef";

const char *const kPatterns[] = {
    "^WDC WD[0-9]{2}E[FZ][AR]X-",        // a real key
    "E++++++++",                         // a run of "+": 256 copies in the C library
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
    "^XX(((a*)*){1,8}){1,8}",            // loops over "a*", repeated
    "(((.*)*){1,16}){1,16}",
    "((((.*)*)*)*){1,256}",
    "((.?|.?){1,128})*", // a loop over 128 empty matches
    "^(.?){1,254}$",     // an anchor before 254 empty matches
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

// The real key, made new at each call by a branch that never matches: the
// time of its first lookup, compiling included.
void BM_RegexFirstMatch(benchmark::State &state)
{
    unsigned n = 0;
    char szPattern[64];
    for (auto _ : state) {
        snprintf(szPattern, sizeof(szPattern), "%s|^%u", kPatterns[0], n++);
        benchmark::DoNotOptimize(
            VEMOStrRegexMatch(kModel, szPattern, REG_EXTENDED | REG_ICASE, 0, 0));
    }
}
BENCHMARK(BM_RegexFirstMatch)->Unit(benchmark::kMillisecond);

// x wrapped d times in "( ... )?".
std::string Nested(const std::string &x, int d)
{
    std::string s;
    s.append(static_cast<size_t>(d), '(').append(x);
    for (int i = 0; i < d; ++i) {
        s.append(")?");
    }
    return s;
}

std::string Repeated(const char *szHead, const std::string &body, const char *szTail)
{
    return std::string(szHead).append(body).append(szTail);
}

const char *const kModels20[] = {
    "WDC WD40EFRX-68N32N0", "WDC WD60EFRX-68L0BN1", "WDC WD80EFZX-68UW8N0", "WDC WD101EFAX-68LDBN0",
    "WDC WD40EFZX-68AWUN0", "ST4000VN008-2DR166",   "ST6000VN001-2BB186",   "ST8000VN004-2M2101",
    "ST10000VN0008-2PJ103", "ST12000VN0008-2YS101", "TOSHIBA MG04ACA400E",  "TOSHIBA MG06ACA800E",
    "TOSHIBA MG07ACA14TE",  "TOSHIBA MG08ACA16TE",  "HGST HUS726T4TALA6L4", "HGST HUH721008ALE600",
    "VEMO HAT5300-4T",      "VEMO HAT5300-8T",      "VEMO HAT5310-8T",      "VEMO HAT5310-16T",
};

std::string Alternation(bool isAnchored)
{
    std::string s = isAnchored ? "^(" : "";
    for (const char *szName : kModels20) {
        s.append(szName).append("|");
    }
    s.pop_back();
    return isAnchored ? s.append(")$") : s;
}

struct Hostile {
    std::string pattern;
    const char *text;
};

const std::vector<Hostile> &HostilePatterns()
{
    static const std::vector<Hostile> rows = {
        // The C library's compiler overflows its stack.
        {Repeated("(", Nested("a", 90), "){1,256}"), kModel},
        {Repeated("(", Nested("a", 100), "){1,255}"), kModel},
        {Repeated("(", Nested(".", 100), "){1,255}Q"), kModel},
        // Seconds and gigabytes of the C library.
        {Repeated("(", Nested("a", 32), "){1,256}"), kModel},
        {Repeated("(", Nested("a", 24), "){1,256}"), kModel},
        {Repeated("(", Nested(".", 18), "){1,256}"), kModel},
        {Repeated("(\\b(", Nested(".", 8), "){1,7}){1,4}X"), kModel},
        {"((\\b|\\B)(.?){1,8}){1,32}X", kModel},
        // Real keys that a bound on the pattern's shape refused.
        {Alternation(false), "WDC WD101EFAX-68LDBN0"},
        {Alternation(true), "VEMO HAT5310-16T"},
        {"^(TOSHIBA |TOSHIBA-TR |KIOXIA )?MG0[4-9]ACA[0-9]{2}[0-9T]E[AY]?(-[0-9A-Z]{7})?$",
         "TOSHIBA MG07ACA14TE"},
        {"^WDC WD40EFRX(-68N32N0|-68WT0N0|-68AX9N0|-68LDBN0)?$", "WDC WD40EFRX-68N32N0"},
        {"^ST4000VN008$|^ST6000VN001$|^ST8000VN004$", "ST8000VN004"},
        {"^.{0,32}EFRX", "WDC WD40EFRX-68N32N0"},
    };
    return rows;
}

// The answer and the wall time of one call, in a child bounded in memory
// and processor time; its peak resident memory from wait4.
void HostileRun(const Hostile &h, benchmark::State &state)
{
    int fds[2];
    if (pipe(fds) != 0) {
        state.SkipWithError("pipe");
        return;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        const struct rlimit mem = {2ul << 30, 2ul << 30}, cpu = {20, 20};
        setrlimit(RLIMIT_AS, &mem);
        setrlimit(RLIMIT_CPU, &cpu);
        struct timespec t0, t1;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        const int match =
            VEMOStrRegexMatch(h.text, h.pattern.c_str(), REG_EXTENDED | REG_ICASE, 0, 0);
        clock_gettime(CLOCK_MONOTONIC, &t1);
        const double seconds = (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9;
        char sz[64];
        const int n = snprintf(sz, sizeof(sz), "%d %.9f", match, seconds);
        _exit(write(fds[1], sz, n) == n ? 0 : 1);
    }
    close(fds[1]);
    char sz[64] = {};
    const ssize_t n = read(fds[0], sz, sizeof(sz) - 1);
    close(fds[0]);
    int status = 0;
    struct rusage usage = {};
    wait4(pid, &status, 0, &usage);
    state.counters["peak_MiB"] = usage.ru_maxrss / 1024.0;
    int match = -1;
    double seconds = 0;
    if (WIFSIGNALED(status) || n <= 0 || sscanf(sz, "%d %lf", &match, &seconds) != 2) {
        char szError[64];
        snprintf(szError, sizeof(szError), "child died of signal %d, peak %ld MiB",
                 WIFSIGNALED(status) ? WTERMSIG(status) : 0, usage.ru_maxrss / 1024);
        state.SkipWithError(szError);
        return;
    }
    state.counters["answer"] = match;
    state.SetIterationTime(seconds);
}

void BM_HostilePattern(benchmark::State &state)
{
    const Hostile &h = HostilePatterns()[state.range(0)];
    std::string label = h.pattern.substr(0, 57);
    state.SetLabel(h.pattern.size() > 60 ? label.append("...") : h.pattern);
    for (auto _ : state) {
        HostileRun(h, state);
    }
}
BENCHMARK(BM_HostilePattern)
    ->DenseRange(0, 13)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
