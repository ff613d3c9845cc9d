// The upgrade run and its peers, through the real program: the
// virtual-machine cluster controller's answers, the high-availability pair,
// and the reset of the package services' upgrade reason after a failure of
// an installed build 7135.
#include "fixture/sandbox_test.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <string>

using sandbox::Appliance;
using sandbox::RunResult;

namespace {

// Each test scripts the appliance's cluster tools so that their exit statuses stand for the
// controller's answers, runs the program with "-g", and reads the outcome from the exit code, the
// progress record, the log and the recorded tool calls. The setup must come before the run. Every
// case builds its own appliance, so calls and progress records of one case can't satisfy the
// checks of the next.
const char kKplTool[] = "/var/packages/Virtella/target/bin/vemokpltool";
const char kKplGuest[] = "/var/packages/Virtella/target/bin/vemokplguest";
const char kPrepare[] = "/usr/vemo/bin/vemokplupgradeprepare";

class Peers : public sandbox::SandboxTest {
  protected:
    // A group update without flashing: the run goes from the cluster step
    // straight to the post-action.
    static void GroupRunWithoutFlash(Appliance &app, const std::string &build)
    {
        // The installed build steers the cluster step: with 23000 the tests below expect the
        // preparation to run, with 23527 the cluster counts as compatible.
        app.SetKey("/etc.defaults/VERSION", "buildnumber", build);
        app.WriteFile(app.PatchDir() + "/noflashupdate", "");
        // The cluster step depends on this setting; a test that wants the controller stopped
        // overwrites the file after this call.
        app.WriteFile("/usr/vemo/etc/kpl/kplinfo.conf", "runkpl=\"yes\"\n");
        app.AddTool(kKplGuest, 0);
    }

    static std::string Progress(Appliance &app) { return app.ReadFile("/tmp/update.progress"); }
};

struct PrepareCase {
    const char *name;
    int prepareStatus; // -1: no preparation program at all
    int exitCode;
};

// An incompatible cluster of two members runs the preparation program; its
// answer decides the run.
TEST_F(Peers, ClusterPreparationAnswersMapToExitCodes)
{
    // The codes don't follow the order of the answers: 3 ends with 58 but 4 with 57. Answer 1
    // counts as success, and a missing program ends like answer 4.
    const PrepareCase cases[] = {
        {"prepared", 0, 0},  {"already incompatible goes on", 1, 0},
        {"answer 2", 2, 56}, {"answer 3", 3, 58},
        {"answer 4", 4, 57}, {"no program", -1, 57},
    };
    for (const PrepareCase &c : cases) {
        Appliance app;
        GroupRunWithoutFlash(app, "23000");
        if (c.prepareStatus >= 0) {
            app.AddTool(kPrepare, c.prepareStatus);
            // The exit status is the member count, so 2 means two members.
            app.AddTool(kKplTool, 2);
        } else {
            // The controller tool answers "two members" and fails the
            // preparation it is asked for in place of the missing programs.
            app.AddScript(kKplTool, "case \"$1\" in --cluster-size) exit 2;; esac; exit 200");
        }
        RunResult r = app.Run({"-g"});
        EXPECT_EQ(r.code, c.exitCode) << c.name << "\n" << r.LogText();
        // Success gives "R:0:", while code 56 gives "A:-56:". The closing colon keeps a longer
        // number with the same first digits from matching.
        std::string expected = c.exitCode == 0 ? "R:0:" : "A:-" + std::to_string(c.exitCode) + ":";
        EXPECT_EQ(Progress(app).substr(0, expected.size()), expected) << c.name;
        EXPECT_EQ(app.Calls(kKplTool).front(), std::vector<std::string>{"--cluster-size"})
            << c.name;
        if (c.prepareStatus >= 0) {
            EXPECT_EQ(app.Calls(kPrepare).size(), 1u) << c.name;
        } else {
            // Without the preparation program, the last request goes to the controller tool
            // itself, whose status 200 ends the run with 57.
            EXPECT_EQ(app.Calls(kKplTool).back(), std::vector<std::string>{"--vxr-upgrade-prepare"})
                << c.name;
        }
        if (c.prepareStatus == 1) {
            EXPECT_TRUE(r.Logged("KPL upgrade prepare result[1]")) << r.LogText();
        }
    }
}

TEST_F(Peers, CompatibleClusterShutsGuestsDownAndGoesOn)
{
    Appliance app;
    GroupRunWithoutFlash(app, "23527");
    app.AddTool(kKplTool, 2);
    RunResult r = app.Run({"-g"});
    EXPECT_EQ(r.code, 0) << r.LogText();
    EXPECT_TRUE(r.Logged("New version VXR is compatible with current cluster"));
    EXPECT_EQ(app.Calls(kKplGuest), (std::vector<std::vector<std::string>>{{"-S"}}));
    // The tool would have answered "two members", so no call at all shows that a compatible build
    // goes on without asking for the cluster size.
    EXPECT_TRUE(app.Calls(kKplTool).empty());
}

TEST_F(Peers, RunningPairOrStoppedControllerSkipsTheCluster)
{
    for (bool pairRuns : {true, false}) {
        Appliance app;
        GroupRunWithoutFlash(app, "23000");
        // Answer 2 would end the run with 56, so a skipped cluster step shows in the exit code as
        // well as in the empty call list.
        app.AddTool(kPrepare, 2);
        app.AddTool(kKplTool, 2);
        if (pairRuns) {
            app.WriteFile("/tmp/.ha.running", "");
        } else {
            app.WriteFile("/usr/vemo/etc/kpl/kplinfo.conf", "runkpl=\"no\"\n");
        }
        RunResult r = app.Run({"-g"});
        EXPECT_EQ(r.code, 0) << pairRuns << "\n" << r.LogText();
        EXPECT_TRUE(app.Calls(kPrepare).empty());
    }
}

const char kPackageCfg[] =
    R"({"auto_start":"yes","is_package":"yes","init_job_map":{"upstart":["p"]},)"
    R"("custom":["vxr-upgrade","keep"]})";
// It carries the same upgrade reason but lacks "is_package", which makes it the service that the
// reset must leave alone.
const char kSystemCfg[] =
    R"({"auto_start":"yes","init_job_map":{"upstart":["s"]},"custom":["vxr-upgrade"]})";

// A failed run of an installed build 7135 removes the upgrade reason of every
// package service before it reports the failure.
TEST_F(Peers, Build7135FailureResetsThePackagesUpgradeReason)
{
    // 7136 is the control: it fails with the same code 57 but must keep the reason.
    for (const char *build : {"7135", "7136"}) {
        Appliance app;
        GroupRunWithoutFlash(app, build);
        app.AddTool(kPrepare, 4);
        app.AddTool(kKplTool, 2);
        app.WriteFile("/usr/vemo/etc/vemoservice.d/pkg.cfg", kPackageCfg);
        app.WriteFile("/usr/vemo/etc/vemoservice.d/sys.cfg", kSystemCfg);
        // The runtime copy differs from the configuration: "run" and "state" occur only here, so
        // their survival shows that the reset edits this copy instead of rebuilding it from the
        // configuration.
        app.WriteFile("/run/vemoservice/service/pkg.cfg",
                      R"({"custom":["vxr-upgrade","run"],"state":"x"})");
        RunResult r = app.Run({"-g"});
        ASSERT_EQ(r.code, 57) << r.LogText();
        const sandbox::LogLine *failed = r.FindLog("Failed to accomplish the update! (errno = 57)");
        ASSERT_NE(failed, nullptr) << r.LogText();
        EXPECT_NE(app.ReadFile("/var/log/vemoupdate.log")
                      .find("\tFailed to accomplish the update! (errno = 57)\n"),
                  std::string::npos);
        std::string runtime = app.ReadFile("/run/vemoservice/service/pkg.cfg");
        if (std::string(build) == "7135") {
            const sandbox::LogLine *start = r.FindLog("Start reset reason for v.7135 ");
            ASSERT_NE(start, nullptr) << r.LogText();
            // Both pointers lead into the run's log, so their offsets compare the order of the
            // lines: the reset starts before the failure is reported.
            EXPECT_LT(start - r.log.data(), failed - r.log.data());
            EXPECT_EQ(runtime.find("vxr-upgrade"), std::string::npos) << runtime;
            EXPECT_NE(runtime.find("\"run\""), std::string::npos) << runtime;
            EXPECT_NE(runtime.find("\"state\""), std::string::npos) << runtime;
        } else {
            EXPECT_TRUE(r.Logged("No need to reset reason for v.7136 ")) << r.LogText();
            EXPECT_NE(runtime.find("vxr-upgrade"), std::string::npos);
        }
        // The system service had no runtime file before the run, and neither build may create one.
        EXPECT_FALSE(app.Exists("/run/vemoservice/service/sys.cfg"));
        EXPECT_EQ(app.ReadFile("/usr/vemo/etc/vemoservice.d/pkg.cfg"), kPackageCfg);
    }
}

} // namespace
