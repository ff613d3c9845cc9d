// Unpacking the system archive into a volume through the updater's unpack
// step against plain "xz -cd" of the same archive into the same volume, and
// the updater process's peak resident memory while it unpacks.
//
// The benchmark process moves itself into a private mount namespace with a
// tmpfs on /tmp before it starts (the progress file and the volume live
// there), so nothing of this machine is changed.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "bench/bench_run.h"
#include "tests/support/isolation.h"
#include "updater/updater_archive.h"

namespace {

constexpr char kVolume[] = "/tmp/bench-volume1";
constexpr char kArchive[] = "/tmp/bench-hda1.tgz";
constexpr char kTarget[] = "/tmp/bench-volume1/VemoUpgrade.tar";

bool g_ready = false;

// Private /tmp, a 1 GiB volume and the archive.
void Prepare()
{
    if (!vemotest::EnterIsolation({.tmpfs = {{"/tmp", "size=2g,mode=1777"}}})) {
        fprintf(stderr, "private /tmp: run as root\n");
        return;
    }
    mkdir(kVolume, 0755);
    if (mount("tmpfs", kVolume, "tmpfs", 0, "size=1g") != 0) {
        perror("volume");
        return;
    }
    // About 256 MiB of xz data: 250 MiB of random bytes (stored) and 90 MB
    // of text (really decoded).
    if (system("{ head -c 262144000 /dev/urandom; seq 1 12000000; } > /tmp/bench-plain && "
               "/usr/bin/xz -0 -T1 -c /tmp/bench-plain > /tmp/bench-hda1.tgz && "
               "rm -f /tmp/bench-plain") != 0) {
        fprintf(stderr, "fixture failed\n");
        return;
    }
    g_ready = true;
}

long long FileSize(const char *szPath)
{
    struct stat st;
    return stat(szPath, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// The baseline: "xz -cd ARCHIVE > TARGET" as the shell would run it.
int XzBaseline()
{
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(kTarget, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        execl("/usr/bin/xz", "/usr/bin/xz", "-cd", kArchive, static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_XzBaseline(benchmark::State &state)
{
    if (!g_ready) {
        state.SkipWithError("no fixture");
        return;
    }
    for (auto _ : state) {
        if (XzBaseline() != 0) {
            state.SkipWithError("xz failed");
            return;
        }
        state.PauseTiming();
        unlink(kTarget);
        state.ResumeTiming();
    }
    state.counters["archive_MiB"] = static_cast<double>(FileSize(kArchive)) / (1 << 20);
}

void BM_UpdaterUnpack(benchmark::State &state)
{
    if (!g_ready) {
        state.SkipWithError("no fixture");
        return;
    }
    long long extractKB = 0;
    XzBaseline();
    extractKB = FileSize(kTarget) / 1024;
    unlink(kTarget);
    for (auto _ : state) {
        if (UPDTIArchiveUnpack("/usr/bin/xz", kArchive, kTarget, extractKB) != 0) {
            state.SkipWithError("unpack failed");
            return;
        }
        state.PauseTiming();
        unlink(kTarget);
        state.ResumeTiming();
    }
    state.counters["archive_MiB"] = static_cast<double>(FileSize(kArchive)) / (1 << 20);
}

// VmHWM of this process in KiB.
long long PeakRssKiB()
{
    FILE *f = fopen("/proc/self/status", "r");
    char line[256];
    long long kib = -1;
    while (f && fgets(line, sizeof(line), f)) {
        if (strncmp(line, "VmHWM:", 6) == 0) {
            kib = atoll(line + 6);
        }
    }
    if (f) {
        fclose(f);
    }
    return kib;
}

// Peak resident memory of a process that does nothing but the unpack step
// (a fork of this one), against a fork that does nothing.
long long ChildPeakRssKiB(bool unpack, long long extractKB)
{
    int fds[2];
    if (pipe(fds) != 0) {
        return -1;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (unpack && UPDTIArchiveUnpack("/usr/bin/xz", kArchive, kTarget, extractKB) != 0) {
            _exit(1);
        }
        long long kib = PeakRssKiB();
        ssize_t n = write(fds[1], &kib, sizeof(kib));
        _exit(n == sizeof(kib) ? 0 : 1);
    }
    close(fds[1]);
    long long kib = -1;
    if (sizeof(kib) != read(fds[0], &kib, sizeof(kib))) {
        kib = -1;
    }
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    unlink(kTarget);
    return kib;
}

void BM_UpdaterUnpackPeakRss(benchmark::State &state)
{
    if (!g_ready) {
        state.SkipWithError("no fixture");
        return;
    }
    XzBaseline();
    long long extractKB = FileSize(kTarget) / 1024;
    unlink(kTarget);
    long long peak = 0, idle = 0;
    for (auto _ : state) {
        peak = ChildPeakRssKiB(true, extractKB);
        idle = ChildPeakRssKiB(false, extractKB);
    }
    state.counters["peak_rss_KiB"] = static_cast<double>(peak);
    state.counters["idle_fork_rss_KiB"] = static_cast<double>(idle);
}

} // namespace

BENCHMARK(BM_XzBaseline)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_UpdaterUnpack)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_UpdaterUnpackPeakRss)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char **argv)
{
    Prepare();
    benchmark::Initialize(&argc, argv);
    vemobench::CheckedReporter reporter;
    const int rc = vemobench::RunChecked(reporter);
    benchmark::Shutdown();
    return rc;
}
