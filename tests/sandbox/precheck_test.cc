// The real static updater's pre-check ("-p") in the appliance sandbox: one
// row per hard gate, with the stand-in tools it asks and the reason file it
// leaves for its caller.
#include "sandbox.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using sandbox::Appliance;
using sandbox::RunResult;

namespace {

constexpr char kReason[] = "/tmp/customized_reason";
constexpr char kTexts[] = "not_enough_version=Need %s\n"
                          "full_volume_desc=Full\n"
                          "not_supported_pkg_for_hqv=Pkg %s\n"
                          "VXR7_not_support_cvxr=CVXR\n"
                          "ldap_with_hqv_desc=Ldap\n"
                          "must_read_description_short=Read\n";

struct GateRow {
    const char *name;
    std::function<void(Appliance &)> setup;
    int status;
    std::optional<std::string> reason; // nullopt: no reason file
    std::vector<std::vector<std::string>> calls = {};
    const char *tool = "";
};

void HaActive(Appliance &app)
{
    app.WriteFile("/tmp/.ha.running", "");
    app.WriteFile("/tmp/ha_role_active", "");
}

// An enabled directory server on an active node of a pair, installed build
// `build`.
void LdapWithPair(Appliance &app, const char *build)
{
    HaActive(app);
    app.WriteFile("/usr/vemo/etc/vemoservice.d/ldap-server.cfg",
                  R"({"auto_start":"yes","init_job_map":{"upstart":["slapd"]}})");
    app.SetKey("/etc.defaults/VERSION", "buildnumber", build);
}

TEST(UpdaterPrecheck, HardGatesThroughTheProgram)
{
    std::string why;
    if (!sandbox::Supported(&why)) {
        GTEST_SKIP() << why;
    }
    const char *kPkg = "/usr/vemo/bin/vemopkg";
    const char *kCvxr = "/var/packages/Docker/target/tool/cvxrctl";
    const GateRow rows[] = {
        {"nothing to report", [](Appliance &) {}, 0,
         "leading_note=Read\ncan_continue=yes\nreason=\n"},
        {"passive node", [](Appliance &app) { app.WriteFile("/tmp/.ha.running", ""); }, 0,
         std::nullopt},
        {"installed 6.2-7300",
         [](Appliance &app) {
             app.SetKey("/etc.defaults/VERSION", "majorversion", "6");
             app.SetKey("/etc.defaults/VERSION", "minorversion", "2");
             app.SetKey("/etc.defaults/VERSION", "buildnumber", "7300");
         },
         62, "can_continue=no\nreason=Need VXR 6.0-7321\n"},
        {"iSCSI LUN on a volume of 64 MiB",
         [](Appliance &app) {
             app.WriteFile("/run/vemostorage/volumetab",
                           "/dev/md2 /volume1 normal none loc-internal cnr-internal\n");
             app.WriteFile("/volume1/@iSCSI/LUN/iscsi_lun.conf", "[lun1]\n");
         },
         62, "can_continue=no\nreason=Full<br>[/volume1]\n"},
        {"directory server with a pair at 15016",
         [](Appliance &app) { LdapWithPair(app, "15016"); }, 62,
         "can_continue=no\nreason=Ldap<br>\n"},
        {"directory server with a pair at 15017",
         [](Appliance &app) { LdapWithPair(app, "15017"); }, 0,
         "leading_note=Read\ncan_continue=yes\nreason=\n"},
        {"package of a pair installed",
         [&](Appliance &app) {
             HaActive(app);
             app.AddTool(kPkg, 0);
         },
         62,
         "can_continue=no\nreason=Pkg Ombrel\n",
         {{"version", "Ombrel"}},
         kPkg},
        {"package of a pair absent",
         [&](Appliance &app) {
             HaActive(app);
             app.AddTool(kPkg, 1);
         },
         0,
         "leading_note=Read\ncan_continue=yes\nreason=\n",
         {{"version", "Ombrel"}},
         kPkg},
        {"containerised edition",
         [&](Appliance &app) { app.AddTool(kCvxr, 0); },
         62,
         "can_continue=no\nreason=CVXR\n",
         {{"--check-cvxr-exist"}},
         kCvxr},
    };
    for (const GateRow &row : rows) {
        SCOPED_TRACE(row.name);
        Appliance app;
        app.WriteFile(app.PatchDir() + "/texts/enu/strings", kTexts);
        app.WriteFile(kReason, "can_continue=no\nreason=earlier\n");
        row.setup(app);
        RunResult r = app.Run({"-p"});
        EXPECT_EQ(r.status, row.status) << r.LogText();
        EXPECT_EQ(app.TryReadFile(kReason), row.reason);
        if (row.tool[0] != '\0') {
            EXPECT_EQ(app.Calls(row.tool), row.calls);
        }
    }
}

} // namespace
