// Temperatures of 72 disks by the three paths of the temperature read, each
// against the bare work that path cannot avoid, in the same run:
// - the SMART attributes and the debug override against the fake disk layer
//   alone (open the device, the same requests, close);
// - the SCT status against running the "sg_raw" stand-in 72 times by hand
//   (fork, exec, read its dump, wait).
// Compare BM_Temperature<Path>72 with its baseline: the ratio is the cost of
// the library around the requests.
//
// The process moves into a private mount namespace with its own /tmp and
// chroots into a fake appliance root there (this machine's /usr and /proc
// bound in for the stand-in's shell); nothing of this machine changes.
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
#include <vector>

#include "bench/bench_disks.h"
#include "tests/support/isolation.h"

#include "disk/vemo_disk.h"
#include "smartctl/vemo_smart.h"

using benchdisks::DiskName;
using vemotest::MakeDirs;
using vemotest::WriteFile;

namespace {

const int kDisks = 72;

std::string SctDump()
{
    std::string text = "Received 512 bytes of data:\n";
    char line[128];
    for (int at = 0; at < 512; at += 16) {
        int n = snprintf(line, sizeof(line), " %02x    ", at);
        for (int i = at; i < at + 16; i++) {
            n += snprintf(line + n, sizeof(line) - n, " %02x", i == 200 ? 0x25 : 0);
        }
        text += std::string(line) + "\n";
    }
    return text;
}

const char kDebugFile[] = "/tmp/.disk_status_debug";

struct FakeAppliance {
    std::vector<std::string> paths;
    std::string debug; // the override file: one section a disk
    bool ok = false;

    FakeAppliance()
    {
        const std::string root = "/tmp/root";
        if (!vemotest::EnterIsolation({.tmpfs = {{"/tmp", "mode=1777"}}})) {
            return;
        }
        for (const char *d : {"/etc.defaults", "/tmp", "/dev", "/proc", "/usr", "/ovl/upper",
                              "/ovl/work", "/run/vemostorage/disks", "/sys/block"}) {
            MakeDirs(root + d);
        }
        chmod((root + "/tmp").c_str(), 01777);
        for (const char *l : {"bin", "lib", "lib64"}) {
            symlink((std::string("usr/") + l).c_str(), (root + "/" + l).c_str());
        }
        // This machine's /usr under an overlay whose upper layer holds the
        // stand-in tool.
        const std::string ovl =
            "lowerdir=/usr,upperdir=" + root + "/ovl/upper,workdir=" + root + "/ovl/work";
        if (mount("/proc", (root + "/proc").c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
            mount("overlay", (root + "/usr").c_str(), "overlay", 0, ovl.c_str()) != 0 ||
            !WriteFile(root + "/dev/null", "") ||
            mount("/dev/null", (root + "/dev/null").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            !MakeDirs(root + "/usr/vemo/bin")) {
            return;
        }
        WriteFile(root + "/etc.defaults/vemoinfo.conf",
                  "usbportcfg=\"0x8000000000000000\"\ninternalportcfg=\"0x7fffffffffffffff\"\n"
                  "support_disk_status_debug=\"yes\"\n");
        WriteFile(root + "/tmp/sct.dump", SctDump());
        WriteFile(root + VEMO_SG_RAW_TOOL, "#!/bin/sh\ncat /tmp/sct.dump\n", 0755);
        for (int i = 0; i < kDisks; i++) {
            const std::string name = DiskName(i);
            const std::string h = std::to_string(i);
            if (!vemotest::SysfsDiskAdd(root,
                                        {.name = name, .host = i, .vendor = "", .model = ""}) ||
                !WriteFile(root + "/dev/" + name, "") ||
                !MakeDirs(root + "/run/vemostorage/disks/" + name)) {
                return;
            }
            debug += "[SER" + h + "]\ntemp=" + std::to_string(30 + i % 20) + "\n";
            paths.push_back("/dev/" + name);
        }
        ok = chroot(root.c_str()) == 0 && chdir("/") == 0;

        // Every disk answers with the serial of the last section.
        benchdisks::FakeDiskInstall("SER" + std::to_string(kDisks - 1), 41);
    }

    // Selects the path: the SCT support flag in every disk's cache, the
    // override file.
    void Select(bool sct, bool override)
    {
        for (const std::string &path : paths) {
            const std::string file =
                "/run/vemostorage/disks/" + path.substr(5) + "/sct_cmd_support";
            if (sct) {
                WriteFile(file, "1\n");
            } else {
                unlink(file.c_str());
            }
        }
        if (override) {
            WriteFile(kDebugFile, debug);
        } else {
            unlink(kDebugFile);
        }
    }
};

FakeAppliance &Appliance()
{
    static FakeAppliance appliance;
    return appliance;
}

bool Ready(benchmark::State &state)
{
    if (!Appliance().ok) {
        state.SkipWithError("needs root for a mount namespace and chroot");
        return false;
    }
    return true;
}

void TemperaturesOf72(benchmark::State &state, int expectedMin)
{
    for (auto _ : state) {
        for (const std::string &path : Appliance().paths) {
            const int t = VEMODiskTemperatureGet(path.c_str());
            if (t < expectedMin) {
                state.SkipWithError("no temperature");
                return;
            }
            benchmark::DoNotOptimize(t);
        }
    }
    state.SetItemsProcessed(state.iterations() * kDisks);
}

// The same requests the SMART path sends, by hand: IDENTIFY for the
// override's serial (HDIO_GET_IDENTITY first), SMART READ DATA.
void FakeDiskAlone(benchmark::State &state, const unsigned char *commands, int count)
{
    for (auto _ : state) {
        for (const std::string &path : Appliance().paths) {
            const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            unsigned char regs[4 + SMART_BLOCK_SIZE] = {};
            for (int i = 0; i < count; i++) {
                regs[0] = commands[i];
                VEMODiskIoctl(fd, 0x031F, regs);
            }
            close(fd);
            benchmark::DoNotOptimize(regs);
        }
    }
    state.SetItemsProcessed(state.iterations() * kDisks);
}

void BM_TemperatureSmart72(benchmark::State &state)
{
    if (!Ready(state)) {
        return;
    }
    Appliance().Select(false, false);
    TemperaturesOf72(state, 41);
}

void BM_FakeDiskSmartAlone72(benchmark::State &state)
{
    if (!Ready(state)) {
        return;
    }
    // The override look-up's IDENTIFY (the overrides are allowed), then
    // SMART READ DATA.
    const unsigned char commands[] = {0xEC, 0xB0};
    FakeDiskAlone(state, commands, 2);
}

void BM_TemperatureSct72(benchmark::State &state)
{
    if (!Ready(state)) {
        return;
    }
    Appliance().Select(true, false);
    TemperaturesOf72(state, 37);
    Appliance().Select(false, false);
}

void BM_SgRawByHand72(benchmark::State &state)
{
    if (!Ready(state)) {
        return;
    }
    char buf[4096];
    for (auto _ : state) {
        for (const std::string &path : Appliance().paths) {
            int fds[2];
            if (pipe(fds) != 0) {
                state.SkipWithError("pipe");
                return;
            }
            const pid_t pid = fork();
            if (pid == 0) {
                dup2(fds[1], 1);
                close(fds[0]);
                close(fds[1]);
                execl(VEMO_SG_RAW_TOOL, VEMO_SG_RAW_TOOL, "-r", "512", path.c_str(), "85", "08",
                      "0e", "00", "00", "00", "01", "00", "e0", "00", "00", "00", "00", "00", "2f",
                      "00", nullptr);
                _exit(127);
            }
            close(fds[1]);
            while (read(fds[0], buf, sizeof(buf)) > 0) {
            }
            close(fds[0]);
            int status = 0;
            waitpid(pid, &status, 0);
            benchmark::DoNotOptimize(status);
        }
    }
    state.SetItemsProcessed(state.iterations() * kDisks);
}

void BM_TemperatureOverride72(benchmark::State &state)
{
    if (!Ready(state)) {
        return;
    }
    Appliance().Select(false, true);
    TemperaturesOf72(state, 30);
    Appliance().Select(false, false);
}

void BM_FakeDiskOverrideAlone72(benchmark::State &state)
{
    if (!Ready(state)) {
        return;
    }
    const unsigned char commands[] = {0xEC};
    FakeDiskAlone(state, commands, 1);
}

BENCHMARK(BM_TemperatureSmart72);
BENCHMARK(BM_FakeDiskSmartAlone72);
BENCHMARK(BM_TemperatureOverride72);
BENCHMARK(BM_FakeDiskOverrideAlone72);
BENCHMARK(BM_TemperatureSct72)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SgRawByHand72)->Unit(benchmark::kMillisecond);

} // namespace
