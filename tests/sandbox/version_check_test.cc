// "updater -d FOLDER" from the installer ramdisk: the patch judged against
// the system found on the disk's system partition.
#include <gtest/gtest.h>

#include <string>

#include "fixture/sandbox_test.h"
#include "sandbox.h"

using sandbox::Appliance;
using sandbox::ApplianceOptions;
using sandbox::DiskSpec;
using sandbox::RunResult;

namespace {

class VersionCheck : public sandbox::SandboxTest {};

std::string VersionOf(const char *build)
{
    return std::string("majorversion=\"7\"\nminorversion=\"1\"\nproductversion=\"7.1\"\n"
                       "buildphase=\"0\"\nbuildnumber=\"") +
           build + "\"\n";
}

// A line of the appliance's system log with exactly this message.
bool Logged(Appliance &app, const std::string &message)
{
    for (const sandbox::LogLine &l : app.Syslog()) {
        if (l.message == message) {
            return true;
        }
    }
    return false;
}

} // namespace

TEST_F(VersionCheck, Table)
{
    struct Row {
        const char *name;
        const char *fstype; // of "/dev/sda1"; nullptr: no such disk
        const char *build;  // installed build on it; nullptr: no system
        bool patchVersion;
        int status;
        const char *logged;               // a log line, or nullptr
        const char *device = "/dev/sda1"; // where the system partition is
        const char *flag = nullptr;       // capability set to "yes"
    };
    const Row rows[] = {
        {"no system on the disk", "ext4", nullptr, true, 0, nullptr},
        {"no disk", nullptr, nullptr, true, 5, "fail to mount root partition at /tmpRoot"},
        {"blank disk", "", nullptr, true, 5, "fail to mount root partition at /tmpRoot"},
        {"patch older", "ext4", "64571", true, 10, nullptr},
        {"same build", "ext4", "64570", true, 0, nullptr},
        {"allowed", "ext4", "42218", true, 0, nullptr},
        {"patch VERSION missing", "ext4", "42218", false, 7, nullptr},
        // The capability flags choose the system partition.
        {"raid", "ext4", "42218", true, 0, nullptr, "/dev/md0", "supportraid"},
        {"ali_vxr", "ext4", "42218", true, 0, nullptr, "/dev/sda5", "ali_vxr"},
        {"ali_vxr, system elsewhere", "ext4", "42218", true, 5, nullptr, "/dev/sda1", "ali_vxr"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ApplianceOptions o;
        o.installed = false;
        Appliance app(o);
        if (row.fstype) {
            DiskSpec disk;
            disk.fstype = row.fstype;
            if (row.build) {
                disk.files["/etc.defaults/VERSION"] = VersionOf(row.build);
                disk.files["/etc.defaults/vemoinfo.conf"] = "unique=\"vemo_x86_64_vs920\"\n";
            }
            app.AddDisk(row.device, disk);
        }
        if (row.flag) {
            app.SetInfo(row.flag, "yes");
        }
        if (!row.patchVersion) {
            app.Remove(app.PatchDir() + "/VERSION");
        }
        RunResult r = app.Run({"-d", app.PatchDir()});
        EXPECT_EQ(row.status, r.status) << r.LogText();
        if (row.logged) {
            EXPECT_TRUE(Logged(app, row.logged)) << r.LogText();
        }
        EXPECT_EQ(nullptr, r.MountAt("/tmpRoot"));
        std::string log = app.TryReadFile("/var/log/vemoupdate.log").value_or("");
        bool upgradeLine =
            log.find("\tUpgrade from version 7.1." + std::string(row.build ? row.build : "") +
                     " to version 7.2.64570\n") != std::string::npos;
        EXPECT_EQ(row.status == 0 && row.build, upgradeLine) << log;
        // The comparison changes nothing: no progress record.
        EXPECT_FALSE(app.Exists("/tmp/update.progress"));
    }
}

// In the installed system the comparison is refused.
TEST_F(VersionCheck, RefusedInTheInstalledSystem)
{
    Appliance app;
    RunResult r = app.Run({"-d", app.PatchDir()});
    EXPECT_EQ(-1, r.code);
    EXPECT_TRUE(Logged(app, "Bad parameters: is network install: 0")) << r.LogText();
}
