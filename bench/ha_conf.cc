// The high-availability configuration and node status, in a private mount
// and UTS namespace of this process (tmpfs over /tmp, /run and /dev, an
// overlay over /usr): 1,000 reads of a cached item against 1,000 reads of
// its key from ha.conf with the key reader, in the same run; and the node
// status of a pair from a 1,000-line status file.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/vlibc_file.h"
#include "ha/ha_conf.h"
#include "ha/ha_node.h"
#include "tests/support/files.h"
#include "tests/support/isolation.h"
#include "tests/support/usr_overlay.h"

namespace {

constexpr int kReads = 1000;

void WriteText(const std::string &path, const std::string &text)
{
    vemotest::MakeDirs(std::filesystem::path(path).parent_path());
    vemotest::WriteFile(path, text);
}

// A full ha.conf: every key of the record, the serial near the middle.
std::string HaConfText()
{
    std::string text;
    for (int i = 0; i < 12; ++i) {
        for (const char *key : {"ha_if", "ha_ip", "ha_netmask", "ha_if_enabled", "ha_bond_if",
                                "ha_bond_ip", "ha_bond_netmask", "ha_bond_if_enabled"}) {
            text += std::string(key) + std::to_string(i) + "=\"value " + std::to_string(i) + "\"\n";
        }
        if (i == 6) {
            text += "host0=\"nas-a\"\nhost1=\"nas-b\"\nha_sn=\"2150PAIRSERIAL01\"\n";
        }
    }
    return text;
}

bool g_ready = [] {
    if (!vemotest::EnterIsolation(
            {.tmpfs = {{"/tmp", "mode=0755"}, {"/run", "mode=0755"}, {"/dev", "mode=0755"}},
             .uts = true}) ||
        sethostname("nas-a", 5) != 0) {
        return false;
    }
    mknod("/dev/null", S_IFCHR | 0666, makedev(1, 3));
    if (!vemotest::UsrOverlay("/tmp/ovl")) {
        return false;
    }
    std::filesystem::create_directories("/run/vemosdk/lock");
    WriteText(HA_CONF_FILE, HaConfText());
    WriteText("/tmp/.ha.running", "");
    WriteText("/run/corosync.pid", std::to_string(getpid()) + "\n");
    WriteText("/run/pacemaker.pid", std::to_string(getpid()) + "\n");
    std::string status;
    for (int i = 0; i < 999; ++i) {
        status += "node-" + std::to_string(i) + ":OFFLINE STANDBY\n";
    }
    WriteText("/tmp/ha/ha_node_status", status + "nas-b:ONLINE\n");
    return true;
}();

void BM_HAConfGetCached(benchmark::State &state)
{
    char szSerial[36];
    HAConfGet(HA_CONF_HA_SN, 0, szSerial, sizeof(szSerial)); // fills the copy
    for (auto _ : state) {
        for (int i = 0; i < kReads; ++i) {
            HAConfGet(HA_CONF_HA_SN, 0, szSerial, sizeof(szSerial));
        }
        benchmark::DoNotOptimize(szSerial);
    }
    state.SetLabel(g_ready ? "" : "no private namespace");
}
BENCHMARK(BM_HAConfGetCached)->Unit(benchmark::kMillisecond);

void BM_KeyReaderHaConf(benchmark::State &state)
{
    char szSerial[36];
    for (auto _ : state) {
        for (int i = 0; i < kReads; ++i) {
            VLIBCFileGetKeyValue(HA_CONF_FILE, "ha_sn", szSerial, sizeof(szSerial), 0);
        }
        benchmark::DoNotOptimize(szSerial);
    }
}
BENCHMARK(BM_KeyReaderHaConf)->Unit(benchmark::kMillisecond);

void BM_HANodeStatusGet1000Lines(benchmark::State &state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(HANodeStatusGet(HA_NODE_HOST1));
    }
}
BENCHMARK(BM_HANodeStatusGet1000Lines)->Unit(benchmark::kMicrosecond);

} // namespace
