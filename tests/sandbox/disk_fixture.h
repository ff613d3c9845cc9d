// An appliance for the disk layer's tests: the default fake sysfs, the port
// masks, the PCI slot map, the adapter-card defaults, the hardware version
// and /proc/devices; and the probe that calls one disk operation per run, so
// that the masks and flags cached per process start afresh in every case.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox.h"
#include "sysfs_fixture.h"
#include "tests/support/files.h"

namespace disk_fixture {

constexpr char kProbe[] = "/usr/bin/disk_probe";

// The probe's "key=value" lines and the run behind them.
struct Answer {
    std::map<std::string, std::string> out;
    sandbox::RunResult run;

    const std::string &operator[](const std::string &key) const
    {
        static const std::string missing = "(missing)";
        auto it = out.find(key);
        return it == out.end() ? missing : it->second;
    }
};

inline std::map<std::string, std::string> ParseAnswer(const std::string &text)
{
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) {
            out[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return out;
}

class DiskAppliance : public testing::Test {
  protected:
    void SetUp() override
    {
        std::string why;
        if (!sandbox::Supported(&why)) {
            GTEST_SKIP() << why;
        }
        sandbox::ApplianceOptions options;
        options.patchDir = "";
        options.volumes = {};
        app = std::make_unique<sandbox::Appliance>(options);
        app->WriteFile(kProbe, vemotest::ReadFile(VEMO_SANDBOX_DISK_PROBE), 0755);
        app->SetInfo("usbportcfg", "0x100000");
        app->SetInfo("esataportcfg", "0x30000");
        app->SetInfo("internalportcfg", "0x3");
        app->SetInfo("cacheportcfg", "0x4");
        app->WriteFile("/etc.defaults/extensionPorts",
                       "[pci]\npci1=\"0000:00:1c.0\"\npci2=\"0000:00:1d.0\"\n");
        app->WriteFile("/usr/vemo/etc.defaults/adapter_cards.conf",
                       "[Q75C35-J7_sup_sata]\nMODEL1=yes\nMODEL2=no\n"
                       "[CA3R1_sup_sata]\nMODEL2=yes\n");
        app->SetKernel("vemo_hw_version", "MODEL1\n");
        app->SetProcDevices("Character devices:\n  1 mem\n\nBlock devices:\n  7 loop\n"
                            "  8 sd\n253 device-mapper\n259 blkext\n");
        sysfs = sandbox::ApplianceSysfs();
    }

    // Makes the fake sysfs from the table as it stands, over an earlier one.
    void BuildSysfs() { sysfsHostDir = sandbox::SysfsBuild(*app, sysfs); }

    Answer Probe(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {kProbe};
        argv.insert(argv.end(), args.begin(), args.end());
        Answer a;
        a.run = app->RunCommand(argv);
        a.out = ParseAnswer(a.run.out);
        EXPECT_EQ(a.run.status, 0) << a.run.err;
        return a;
    }

    // A shell line run as the program of the sandbox (pid 1 there).
    sandbox::RunResult Shell(const std::string &script)
    {
        return app->RunCommand({"/bin/sh", "-c", script});
    }

    std::unique_ptr<sandbox::Appliance> app;
    sandbox::SysfsTable sysfs;
    std::string sysfsHostDir; // behind "/sys": changes show at once
};

// The default appliance with its expansion units enumerated (SAS support),
// its sysfs built: every kind of disk is there.
class AllKindsAppliance : public DiskAppliance {
  protected:
    void SetUp() override
    {
        DiskAppliance::SetUp();
        if (IsSkipped()) {
            return;
        }
        app->SetInfo("supportsas", "yes");
        BuildSysfs();
    }
};

} // namespace disk_fixture
