// Expansion-unit host enumeration with 8 and 64 hosts (units of four
// EK7377 chips), and one disk's host location against the baseline of
// reading every host's "vemo_pm_info" by hand, in the same run. Runs as
// root: the fake sysfs lives in a private mount and IPC namespace on a
// tmpfs over /tmp, entered with chroot; the board's answer is a stand-in.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "disk/vemo_disk.h"
#include "ebox/vemo_ebox.h"
#include "external/vemo_board_io.h"
#include "tests/support/files.h"
#include "tests/support/isolation.h"

namespace {

int BoardSaysYes(int, unsigned long, void *arg)
{
    const int yes = 1;
    memcpy(arg, &yes, sizeof(yes));
    return 0;
}

// `hosts` hosts in units of four chips: host 4u is the leader of unit u.
void MakeHosts(const std::string &dir, int hosts)
{
    mkdir(dir.c_str(), 0755);
    for (int h = 0; h < hosts; ++h) {
        const int unit = h / 4;
        const int emid = h % 4;
        std::string list;
        for (int d = 0; d < 3; ++d) {
            char dev[32];
            snprintf(dev, sizeof(dev), "%s/dev/sd%c%c", d == 0 ? "" : ",", 'a' + unit,
                     'a' + emid * 3 + d);
            list += dev;
        }
        char host[64];
        snprintf(host, sizeof(host), "%s/host%d", dir.c_str(), 10 + h);
        mkdir(host, 0755);
        char info[1024];
        snprintf(info, sizeof(info),
                 "deviceid=\"0x3726\"\nvendorid=\"0x1095\"\nEMID=\"%d\"\nUnique=\"EK7377\"\n"
                 "vemo_device_list=\"%s\"\nerror_handle=\"no\"\nsata_host=\"ata%d\"\n"
                 "port_no=\"%d\"\n",
                 emid, list.c_str(), unit, unit);
        vemotest::WriteFile(std::string(host) + "/vemo_pm_info", info);
    }
}

// Enters the fake root once; later calls only bind the host set asked for.
void UseHosts(int hosts)
{
    static bool entered = false;
    if (!entered) {
        if (!vemotest::EnterIsolation({.tmpfs = {{"/tmp", "mode=0755"}}, .ipc = true})) {
            fprintf(stderr, "fake root: run as root\n");
            exit(1);
        }
        for (const char *dir :
             {"/tmp/root", "/tmp/root/sys", "/tmp/root/sys/class", "/tmp/root/sys/class/scsi_host",
              "/tmp/root/tmp", "/tmp/root/dev", "/tmp/root/sets"}) {
            mkdir(dir, 0755);
        }
        vemotest::WriteFile("/tmp/root/dev/vemobios", "");
        mkdir("/tmp/root/etc.defaults", 0755);
        // The units' disks are named by a unit letter from "a" to "p".
        vemotest::WriteFile("/tmp/root/etc.defaults/vemoinfo.conf",
                            "usbportcfg=\"0x100000\"\nesataportcfg=\"0xffff\"\n");
        MakeHosts("/tmp/root/sets/8", 8);
        MakeHosts("/tmp/root/sets/64", 64);
        if (chroot("/tmp/root") != 0 || chdir("/") != 0) {
            perror("chroot");
            exit(1);
        }
        g_vemoBoardIo.pfnIoctl = BoardSaysYes;
        entered = true;
    }
    umount2(VEMO_EBOX_SCSI_HOST_DIR, MNT_DETACH);
    const std::string set = "/sets/" + std::to_string(hosts);
    if (mount(set.c_str(), VEMO_EBOX_SCSI_HOST_DIR, nullptr, MS_BIND, nullptr) != 0) {
        perror("bind");
        exit(1);
    }
}

void BM_HostInfoEnum(benchmark::State &state)
{
    UseHosts(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        EBOX_HOST_INFO *pList = nullptr;
        const int units = VEMOEBoxHostInfoEnum(&pList);
        benchmark::DoNotOptimize(units);
        VEMOEBoxHostInfoFree(pList);
        if (units != state.range(0) / 4) {
            state.SkipWithError("wrong unit count");
        }
    }
}
BENCHMARK(BM_HostInfoEnum)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond);

// One disk of the second unit among 8 hosts.
void BM_LocateHost(benchmark::State &state)
{
    UseHosts(8);
    for (auto _ : state) {
        char host[32] = "";
        VEMODiskLocateHostGet("/dev/sdbf", host, sizeof(host));
        if (strcmp(host, "EK7377-1") != 0) {
            state.SkipWithError(host);
        }
    }
}
BENCHMARK(BM_LocateHost)->Unit(benchmark::kMicrosecond);

// Baseline: reading every host's info file once, by hand.
void BM_ReadInfoFilesByHand(benchmark::State &state)
{
    UseHosts(8);
    for (auto _ : state) {
        size_t total = 0;
        for (int h = 10; h < 18; ++h) {
            char path[128];
            snprintf(path, sizeof(path), "%shost%d/vemo_pm_info", VEMO_EBOX_SCSI_HOST_DIR, h);
            char buf[4096];
            int fd = open(path, O_RDONLY | O_CLOEXEC);
            ssize_t n;
            while ((n = read(fd, buf, sizeof(buf))) > 0) {
                total += static_cast<size_t>(n);
            }
            close(fd);
        }
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_ReadInfoFilesByHand)->Unit(benchmark::kMicrosecond);

} // namespace
