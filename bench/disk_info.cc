// Disk records of 72 disks of a generated sysfs tree against reading the
// same sysfs files (size, logical block size, model) in a plain loop; and a
// second port classification, whose counter reads_per_query is the number
// of read system calls per question (0: the port masks are not read again).
//
// The process moves into a private mount namespace with its own /tmp and
// chroots into a fake appliance root there; nothing of this machine changes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench/bench_disks.h"
#include "bench/bench_proc.h"
#include "tests/support/isolation.h"

#include "disk/vemo_disk.h"
#include "external/vemo_external.h"

using benchdisks::DiskName;
using vemotest::MakeDirs;
using vemotest::WriteFile;

namespace {

const int kDisks = 72;

struct FakeAppliance {
    std::vector<std::string> names;
    int procIo = -1;
    bool ok = false;

    FakeAppliance()
    {
        procIo = open("/proc/self/io", O_RDONLY | O_CLOEXEC);
        const std::string root = "/tmp/root";
        if (procIo < 0 || !vemotest::EnterIsolation({.tmpfs = {{"/tmp", "mode=1777"}}}) ||
            !MakeDirs(root + "/etc.defaults") || !MakeDirs(root + "/tmp") ||
            !WriteFile(root + "/etc.defaults/vemoinfo.conf",
                       "usbportcfg=\"0x1\"\ninternalportcfg=\"0xffffffffffffffff\"\n")) {
            return;
        }
        for (int i = 0; i < kDisks; i++) {
            if (!benchdisks::SataDiskAdd(root, i, false)) {
                return;
            }
            names.push_back(DiskName(i));
        }
        ok = chroot(root.c_str()) == 0 && chdir("/") == 0;
    }

    long ReadCalls() const { return benchproc::ReadCalls(procIo); }
};

FakeAppliance &Appliance()
{
    static FakeAppliance appliance;
    return appliance;
}

// The first line of a file, as a plain reader would take it.
bool FirstLine(const std::string &path, char *line, int size)
{
    FILE *fp = fopen(path.c_str(), "re");
    if (!fp) {
        return false;
    }
    const bool read = fgets(line, size, fp) != nullptr;
    fclose(fp);
    return read;
}

void BM_DiskInfoGet72(benchmark::State &state)
{
    if (!Appliance().ok) {
        state.SkipWithError("needs root for a mount namespace and chroot");
        return;
    }
    for (auto _ : state) {
        for (const std::string &name : Appliance().names) {
            DISK_INFO *pDisk = nullptr;
            if (VEMODiskInfoGet(name.c_str(), &pDisk) != 1) {
                state.SkipWithError("no record");
                return;
            }
            benchmark::DoNotOptimize(pDisk->ullSize);
            VEMODiskInfoFree(pDisk);
        }
    }
    state.SetItemsProcessed(state.iterations() * kDisks);
}
BENCHMARK(BM_DiskInfoGet72);

void BM_PlainSysfsReads72(benchmark::State &state)
{
    if (!Appliance().ok) {
        state.SkipWithError("needs root for a mount namespace and chroot");
        return;
    }
    char line[128];
    for (auto _ : state) {
        for (const std::string &name : Appliance().names) {
            const std::string dir = "/sys/block/" + name;
            unsigned long long sectors = 0;
            if (!FirstLine(dir + "/size", line, sizeof(line))) {
                state.SkipWithError("no size");
                return;
            }
            sectors = strtoull(line, nullptr, 10);
            FirstLine(dir + "/queue/logical_block_size", line, sizeof(line));
            FirstLine(dir + "/device/model", line, sizeof(line));
            benchmark::DoNotOptimize(sectors);
            benchmark::DoNotOptimize(line);
        }
    }
    state.SetItemsProcessed(state.iterations() * kDisks);
}
BENCHMARK(BM_PlainSysfsReads72);

void BM_PortCheckSecondQuery(benchmark::State &state)
{
    if (!Appliance().ok) {
        state.SkipWithError("needs root for a mount namespace and chroot");
        return;
    }
    if (VEMOExternalDiskPortCheck("sdb") != DISK_PORT_INTERNAL) {
        state.SkipWithError("sdb not classified as internal");
        return;
    }
    // The two reads of the accounting file itself are taken off.
    long before = Appliance().ReadCalls();
    const long probe = Appliance().ReadCalls() - before;
    before = Appliance().ReadCalls();
    for (auto _ : state) {
        benchmark::DoNotOptimize(VEMOExternalDiskPortCheck("sdb"));
    }
    const long calls = Appliance().ReadCalls() - before - probe;
    state.counters["reads_per_query"] = static_cast<double>(calls) / state.iterations();
}
BENCHMARK(BM_PortCheckSecondQuery);

} // namespace
