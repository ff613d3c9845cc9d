// A compatibility lookup of one disk in a generated database of 5,000 disk
// models against json-c parsing the same file alone (the lookup is meant to
// cost at most 1.5 times the parse). The database is as a host model's
// holds them: exact model names, every 25th member a pattern, a firmware
// member and "default" with two build boundaries each. Three disks:
// - BM_CompatListed: its model is the last exact member;
// - BM_CompatPattern: its model is found only through the last member, a
//   pattern, so every member before it is tried as a pattern;
// - BM_CompatUnlisted: no member matches.
// Each asks the whole lookup: model and vendor from sysfs, firmware from the
// fake disk's IDENTIFY, the database path, the parse and the interval.
//
// The process moves into a private mount namespace with its own /tmp and
// chroots into a fake appliance root there; nothing of this machine changes.
#include <benchmark/benchmark.h>
#include <json-c/json.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

#include "bench/bench_disks.h"
#include "tests/support/isolation.h"

#include "disk/vemo_disk_db.h"

using vemotest::MakeDirs;
using vemotest::WriteFile;

namespace {

const int kModels = 5000;
const char kDatabase[] = "/var/lib/disk-compatibility/model1_host_v7.db";

std::string Firmware(const char *name)
{
    return std::string("\"") + name +
           "\": {\"vxr_ver\": [\"42218.0\", \"64216.0\"], \"compatibility_interval\": "
           "[{\"compatibility\": \"not_support\"}, {\"compatibility\": \"support\"}, "
           "{\"compatibility\": \"unverified\"}]}";
}

// Member i: "HAT5300-<i>T" exact, every 25th "^HAS53[0-9]{2}-<i>T$"; the
// last one a pattern.
std::string Database()
{
    std::string text = "{\"disk_compatbility_info\": {\n";
    for (int i = 0; i < kModels; i++) {
        const std::string n = std::to_string(i);
        const bool pattern = i % 25 == 24 || i == kModels - 1;
        const std::string name = pattern ? "^HAS53[0-9]{2}-" + n + "T$" : "HAT5300-" + n + "T";
        text += "\"" + name + "\": {" + Firmware("FW01") + ", " + Firmware("default") + "}" +
                (i + 1 < kModels ? ",\n" : "\n");
    }
    return text + "}}\n";
}

struct FakeAppliance {
    bool ok = false;

    FakeAppliance()
    {
        const std::string root = "/tmp/root";
        if (!vemotest::EnterIsolation({.tmpfs = {{"/tmp", "mode=1777"}}}) ||
            !MakeDirs(root + "/etc.defaults") || !MakeDirs(root + "/tmp") ||
            !MakeDirs(root + "/dev") || !MakeDirs(root + "/var/lib/disk-compatibility") ||
            !WriteFile(root + "/etc.defaults/vemoinfo.conf",
                       "usbportcfg=\"0x100000\"\ninternalportcfg=\"0xf\"\n"
                       "upnpmodelname=\"MODEL1\"\n") ||
            !WriteFile(root + kDatabase, Database())) {
            return;
        }
        const char *models[] = {"HAT5300-4998T", "HAS5310-4999T", "HAT9999-1T"};
        for (int i = 0; i < 3; i++) {
            const std::string name = benchdisks::DiskName(i);
            const std::string device = root + "/sys/block/" + name + "/device/";
            if (!benchdisks::SataDiskAdd(root, i, true) ||
                !WriteFile(device + "model", std::string(models[i]) + "\n") ||
                !WriteFile(device + "vendor", "Vemora\n") ||
                !WriteFile(root + "/dev/" + name, "")) {
                return;
            }
        }
        benchdisks::FakeDiskInstall("SER0", 41);
        ok = chroot(root.c_str()) == 0 && chdir("/") == 0;
    }
};

bool Ready(benchmark::State &state)
{
    static FakeAppliance appliance;
    if (!appliance.ok) {
        state.SkipWithError("needs root for a mount namespace and chroot");
    }
    return appliance.ok;
}

void Lookup(benchmark::State &state, const char *szDevPath, int expected)
{
    if (!Ready(state)) {
        return;
    }
    for (auto _ : state) {
        const int code = VEMODiskCompatibilityGet(szDevPath, 50000, 0, 1);
        if (code != expected) {
            state.SkipWithError(("answer " + std::to_string(code)).c_str());
            return;
        }
    }
}

void BM_JsonParseAlone(benchmark::State &state)
{
    if (!Ready(state)) {
        return;
    }
    for (auto _ : state) {
        json_object *pRoot = json_object_from_file(kDatabase);
        if (!pRoot) {
            state.SkipWithError("no parse");
            return;
        }
        json_object_put(pRoot);
    }
}
BENCHMARK(BM_JsonParseAlone);

void BM_CompatListed(benchmark::State &state)
{
    Lookup(state, "/dev/sda", VEMO_DISK_COMPAT_SUPPORT);
}
BENCHMARK(BM_CompatListed);

void BM_CompatPattern(benchmark::State &state)
{
    Lookup(state, "/dev/sdb", VEMO_DISK_COMPAT_SUPPORT);
}
BENCHMARK(BM_CompatPattern);

void BM_CompatUnlisted(benchmark::State &state)
{
    Lookup(state, "/dev/sdc", VEMO_DISK_COMPAT_UNVERIFIED);
}
BENCHMARK(BM_CompatUnlisted);

} // namespace
