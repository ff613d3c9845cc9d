// The enumeration that the drive bundle asks for (internal, expansion-unit,
// M.2 and sysd disks), live and from the enumeration cache, for three
// appliances of a generated sysfs tree:
// - 8 disks: an 8-bay desktop, all internal;
// - 24 disks: a 24-bay rack, all internal;
// - 72 disks: that rack with four 12-bay expansion units, two chained on
//   each of its two expansion ports (sdya..sdyx, sdza..sdzx).
// Every internal and expansion-unit disk answers its temperature through
// the fake disk layer (SMART attribute 194), as a live enumeration reads it.
// A process named "kelmd" stands for the storage daemon, so that the cache
// is trusted; the cache is written anew for each appliance.
//
// The cached answer looks for the daemon among all processes, so the whole
// set runs twice: first in a private PID namespace holding the daemon among
// 60 other processes (as on an appliance, started half-way through them),
// then in this machine's own PID namespace with the daemon started last. At
// the end the cached/live ratio of 72 disks (meant to be at most 0.2) and
// the growth from 8 to 24 to 72 disks (9x the disks, meant to stay within
// 11x the time) are printed for each, from the medians of the repetitions
// (--benchmark_repetitions=N).
//
// Each run moves into a private mount namespace with its own /tmp and
// chroots into a fake appliance root there (with a procfs to find the
// daemon); nothing of this machine changes.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_bound.h"
#include "bench/bench_disks.h"
#include "bench/bench_run.h"
#include "tests/support/isolation.h"

#include "disk/vemo_disk.h"

using vemotest::MakeDirs;
using vemotest::WriteFile;

namespace {

const int kLayouts[] = {8, 24, 72};
const int kBays = 24;     // internal bays of the rack
const int kUnitBays = 12; // bays of an expansion unit
const int kOtherProcesses = 60;

// The disk indexes of an appliance of `disks` disks: the internal ones
// first, then the expansion-unit disks, 24 behind each of the ports whose
// kernel names are sdy and sdz.
std::vector<int> DiskIndexes(int disks)
{
    std::vector<int> indexes;
    for (int i = 0; i < disks && i < kBays; i++) {
        indexes.push_back(i);
    }
    for (int j = 0; j < disks - kBays; j++) {
        const int port = kBays + j / (2 * kUnitBays);
        indexes.push_back((port + 1) * 26 + j % (2 * kUnitBays));
    }
    return indexes;
}

pid_t Spawn(const char *name)
{
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sleep", name, "600", static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

struct FakeAppliance {
    std::vector<pid_t> processes;
    int selected = 0;
    bool ok = false;

    explicit FakeAppliance(bool privatePids)
    {
        const std::string root = "/tmp/root";
        if (!vemotest::EnterIsolation({.tmpfs = {{"/tmp", "mode=1777"}}}) ||
            !MakeDirs(root + "/etc.defaults") || !MakeDirs(root + "/tmp") ||
            !MakeDirs(root + "/proc") || !MakeDirs(root + "/run") || !MakeDirs(root + "/sys") ||
            !MakeDirs(root + "/dev") ||
            !WriteFile(root + "/etc.defaults/vemoinfo.conf",
                       "usbportcfg=\"0xc000000\"\nesataportcfg=\"0x3000000\"\n"
                       "internalportcfg=\"0xffffff\"\nsupportsas=\"yes\"\n") ||
            mount("proc", (root + "/proc").c_str(), "proc", 0, nullptr) != 0) {
            return;
        }
        for (int disks : kLayouts) {
            const std::string layout = root + "/layouts/" + std::to_string(disks);
            for (int index : DiskIndexes(disks)) {
                if (!benchdisks::SataDiskAdd(layout, index, true) ||
                    !WriteFile(root + "/dev/" + benchdisks::DiskName(index), "")) {
                    return;
                }
            }
        }
        for (int i = 0; i < kOtherProcesses; i++) {
            if (privatePids && i == kOtherProcesses / 2) {
                processes.push_back(Spawn("kelmd"));
            }
            processes.push_back(Spawn(("vemo-service-" + std::to_string(i)).c_str()));
        }
        if (!privatePids) {
            processes.push_back(Spawn("kelmd"));
        }
        benchdisks::FakeDiskInstall("SER0", 41);
        ok = chroot(root.c_str()) == 0 && chdir("/") == 0;
    }

    ~FakeAppliance()
    {
        for (pid_t pid : processes) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // Shows the sysfs of the appliance of `disks` disks at /sys and writes
    // its enumeration cache.
    bool Select(int disks)
    {
        if (selected == disks) {
            return true;
        }
        umount2("/sys", MNT_DETACH);
        selected = 0;
        const std::string sys = "/layouts/" + std::to_string(disks) + "/sys";
        if (mount(sys.c_str(), "/sys", nullptr, MS_BIND, nullptr) != 0 ||
            VEMODiskInfoEnumListSave(nullptr) != 0) {
            return false;
        }
        selected = disks;
        return true;
    }
};

FakeAppliance *gAppliance;

const int kFilter =
    DISK_CONTAINER_INTERNAL | DISK_CONTAINER_EUNIT | DISK_CONTAINER_M2 | DISK_CONTAINER_SYSD;

void Enumerate(benchmark::State &state, int disks, int (*pfnEnum)(const int *, DISK_INFO_LIST **))
{
    if (!gAppliance || !gAppliance->ok) {
        state.SkipWithError("needs root for a mount namespace and chroot");
        return;
    }
    if (!gAppliance->Select(disks)) {
        state.SkipWithError("the appliance's sysfs or cache could not be made");
        return;
    }
    for (auto _ : state) {
        DISK_INFO_LIST *pList = nullptr;
        if (pfnEnum(&kFilter, &pList) != disks) {
            state.SkipWithError("not every disk");
            VEMODiskInfoListFree(pList);
            return;
        }
        VEMODiskInfoListFree(pList);
    }
    state.SetItemsProcessed(state.iterations() * disks);
}

// The report's lines, and the real times of every repetition kept by name.
class SummaryReporter : public vemobench::CheckedReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.error_occurred) {
                continue;
            }
            if (run.run_type == Run::RT_Iteration) {
                times[run.run_name.str()].push_back(run.GetAdjustedRealTime());
            } else if (run.aggregate_name == "median") {
                medians[run.run_name.str()] = run.GetAdjustedRealTime();
            }
        }
        CheckedReporter::ReportRuns(runs);
    }

    // The median real time of a benchmark, 0 when it did not run.
    double Median(const std::string &name) const
    {
        if (auto median = medians.find(name); median != medians.end()) {
            return median->second;
        }
        auto it = times.find(name);
        if (it == times.end() || it->second.empty()) {
            return 0;
        }
        std::vector<double> sorted = it->second;
        std::sort(sorted.begin(), sorted.end());
        const size_t n = sorted.size();
        return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }

  private:
    std::map<std::string, std::vector<double>> times;
    std::map<std::string, double> medians;
};

std::string Name(const std::string &how, const std::string &where, int disks)
{
    return "BM_Enum" + how + "/" + where + "/" + std::to_string(disks);
}

void PrintSummary(const SummaryReporter &reporter, const std::string &where)
{
    auto time = [&](const std::string &how, int disks) {
        return reporter.Median(Name(how, where, disks));
    };
    if (time("Live", 72) > 0 && time("Cached", 72) > 0) {
        const double ratio = time("Cached", 72) / time("Live", 72);
        printf("%s: cached/live at 72 disks %.3f %s\n", where.c_str(), ratio,
               vemobench::AtMost(ratio, 0.2).c_str());
    }
    for (const char *how : {"Live", "Cached"}) {
        if (time(how, 8) > 0 && time(how, 24) > 0 && time(how, 72) > 0) {
            const double growth = time(how, 72) / time(how, 8);
            printf("%s: %s growth 8->24->72 disks %.2fx, %.2fx; 8->72 %.2fx %s\n", where.c_str(),
                   how, time(how, 24) / time(how, 8), time(how, 72) / time(how, 24), growth,
                   vemobench::AtMost(growth, 11, "x").c_str());
        }
    }
}

// 0 when every benchmark of the set ran, else 1.
int RunAll(bool privatePids)
{
    const std::string where = privatePids ? "private_pids" : "host_pids";
    FakeAppliance appliance(privatePids);
    gAppliance = &appliance;
    for (int disks : kLayouts) {
        benchmark::RegisterBenchmark(
            Name("Live", where, disks).c_str(),
            [disks](benchmark::State &state) { Enumerate(state, disks, DiskInfoEnum); });
        benchmark::RegisterBenchmark(
            Name("Cached", where, disks).c_str(),
            [disks](benchmark::State &state) { Enumerate(state, disks, VEMODiskInfoEnumCached); });
    }
    SummaryReporter reporter;
    const int rc = vemobench::RunChecked(reporter);
    PrintSummary(reporter, where);
    fflush(stdout);
    gAppliance = nullptr;
    return rc;
}

// The set in a private PID namespace: a child whose own child is process 1
// there. 0 when every benchmark of it ran, else 1.
int RunInPrivatePidNamespace()
{
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        if (unshare(CLONE_NEWPID) != 0) {
            fprintf(stderr, "no private PID namespace (needs root)\n");
            _exit(1);
        }
        const pid_t init = fork();
        if (init == 0) {
            _exit(RunAll(true));
        }
        int status = 0;
        waitpid(init, &status, 0);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        return 1;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    const int rcPrivate = RunInPrivatePidNamespace();
    const int rcHost = RunAll(false);
    benchmark::Shutdown();
    return rcPrivate != 0 || rcHost != 0 ? 1 : 0;
}
