// The enumeration of 64 internal disks of a generated sysfs tree (as many
// as the 64-bit port mask can name), live and
// from the enumeration cache (the cached answer is meant to cost at most a
// fifth of the live one), with a process named "kelmd" standing for the
// storage daemon so that the cache is trusted.
//
// The process moves into a private mount namespace with its own /tmp and
// chroots into a fake appliance root there (with a procfs to find the
// daemon); nothing of this machine changes.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "bench/bench_disks.h"

#include "disk/vemo_disk.h"

using benchdisks::MakeDirs;
using benchdisks::WriteFile;

namespace {

const int kDisks = 64;

struct FakeAppliance {
    pid_t daemon = -1;
    bool ok = false;

    FakeAppliance()
    {
        const std::string root = "/tmp/root";
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0 ||
            !MakeDirs(root + "/etc.defaults") || !MakeDirs(root + "/tmp") ||
            !MakeDirs(root + "/proc") || !MakeDirs(root + "/run") ||
            !WriteFile(root + "/etc.defaults/vemoinfo.conf",
                       "usbportcfg=\"0x0\"\ninternalportcfg=\"0xffffffffffffffff\"\n") ||
            mount("proc", (root + "/proc").c_str(), "proc", 0, nullptr) != 0) {
            return;
        }
        for (int i = 0; i < kDisks; i++) {
            if (!benchdisks::SataDiskAdd(root, i, true)) {
                return;
            }
        }
        daemon = fork();
        if (daemon == 0) {
            execl("/bin/sleep", "kelmd", "600", static_cast<char *>(nullptr));
            _exit(127);
        }
        ok = daemon > 0 && chroot(root.c_str()) == 0 && chdir("/") == 0 &&
             VEMODiskInfoEnumListSave(nullptr) == 0;
    }

    ~FakeAppliance()
    {
        if (daemon > 0) {
            kill(daemon, SIGKILL);
            waitpid(daemon, nullptr, 0);
        }
    }
};

FakeAppliance &Appliance()
{
    static FakeAppliance appliance;
    return appliance;
}

void Enumerate(benchmark::State &state, int (*pfnEnum)(const int *, DISK_INFO_LIST **))
{
    if (!Appliance().ok) {
        state.SkipWithError("needs root for a mount namespace and chroot");
        return;
    }
    const int filter = DISK_CONTAINER_INTERNAL;
    for (auto _ : state) {
        DISK_INFO_LIST *pList = nullptr;
        if (pfnEnum(&filter, &pList) != kDisks) {
            state.SkipWithError("not every disk");
            VEMODiskInfoListFree(pList);
            return;
        }
        VEMODiskInfoListFree(pList);
    }
    state.SetItemsProcessed(state.iterations() * kDisks);
}

void BM_EnumLive64(benchmark::State &state) { Enumerate(state, DiskInfoEnum); }
BENCHMARK(BM_EnumLive64);

void BM_EnumCached64(benchmark::State &state) { Enumerate(state, VEMODiskInfoEnumCached); }
BENCHMARK(BM_EnumCached64);

} // namespace
