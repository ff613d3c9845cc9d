// The reboot and power-off handling on a fake appliance: the real power
// commands in the overlay's /sbin (reboot a recording stand-in, halt and
// poweroff links to it), the updater in its patch folder, and a probe that
// calls the operations with the board device's requests recorded.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fixture/disk_fixture.h"
#include "fixture/sandbox_test.h"
#include "sandbox.h"
#include "tests/support/files.h"

namespace {

constexpr char kProbe[] = "/usr/bin/power_probe";
// Records the name it was started under, so a copy records its own name.
constexpr char kReboot[] = "#!/bin/sh\nexec /.sandbox/record -- \"$0\" \"$@\"\n";

class PowerAppliance : public sandbox::SandboxTest {
  protected:
    void SetUp() override
    {
        sandbox::SandboxTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        app = std::make_unique<sandbox::Appliance>();
        app->WriteFile(kProbe, vemotest::ReadFile(VEMO_SANDBOX_POWER_PROBE), 0755);
        // This machine's own commands (links, in the lower layer) make way.
        for (const char *cmd : {"/sbin/reboot", "/sbin/halt", "/sbin/poweroff"}) {
            if (app->Exists(cmd)) {
                app->Remove(cmd);
            }
        }
        app->WriteFile("/sbin/reboot", kReboot, 0755);
        app->Symlink("reboot", "/sbin/halt");
        app->Symlink("reboot", "/sbin/poweroff");
        app->WriteFile("/dev/vemobios", "");
    }

    // The probe's answer, run in the patch folder.
    std::map<std::string, std::string> Probe(const std::vector<std::string> &args,
                                             const std::vector<std::string> &env = {})
    {
        std::vector<std::string> argv = {kProbe};
        argv.insert(argv.end(), args.begin(), args.end());
        sandbox::RunOptions options;
        options.cwd = app->PatchDir();
        options.env = env;
        options.env.push_back("TZ=UTC");
        last = app->RunCommand(argv, options);
        return disk_fixture::ParseAnswer(last.out);
    }

    // The board requests recorded so far, "REQUEST HEXBYTES" each.
    std::vector<std::string> BoardCalls() const
    {
        std::vector<std::string> calls;
        std::istringstream in(app->TryReadFile("/tmp/board.calls").value_or(""));
        for (std::string line; std::getline(in, line);) {
            calls.push_back(line);
        }
        return calls;
    }

    // The hour and minute of the one schedule entry the board received.
    std::string PowerOnSeen() const
    {
        for (const std::string &call : BoardCalls()) {
            if (call.rfind("0xC1344B13 ", 0) == 0) {
                const std::string hex = call.substr(11);
                // Bytes 8, 9 and 10: minute, hour, weekdays.
                return std::to_string(std::stoi(hex.substr(18, 2), nullptr, 16)) + ":" +
                       std::to_string(std::stoi(hex.substr(16, 2), nullptr, 16)) + " " +
                       hex.substr(20, 2);
            }
        }
        return "none";
    }

    bool IsLinkTo(const std::string &path, const std::string &target) const
    {
        std::error_code ec;
        return std::filesystem::read_symlink(app->Root() + path, ec) == target;
    }

    std::unique_ptr<sandbox::Appliance> app;
    sandbox::RunResult last;
};

TEST_F(PowerAppliance, ReplaceRebootThenRestore)
{
    const std::string updater = app->ReadFile(app->ProgramPath());
    ASSERT_EQ(Probe({"replace"})["result"], "0") << last.LogText() << last.err;
    EXPECT_EQ(app->ReadFile("/sbin/reboot.bak"), kReboot);
    EXPECT_EQ(app->ReadFile("/sbin/reboot"), updater);
    for (const char *cmd : {"/sbin/halt", "/sbin/poweroff"}) {
        EXPECT_TRUE(S_ISREG(app->Stat(cmd).st_mode)) << cmd;
        EXPECT_EQ(app->ReadFile(cmd), kReboot) << cmd;
    }

    // A reboot request: the next power-on two minutes on, then poweroff.
    const std::string at105845 = "PROBE_CLOCK=" + std::to_string(10 * 3600 + 58 * 60 + 45);
    EXPECT_EQ(Probe({"reboot", "/sbin/reboot.bak"}, {at105845})["result"], "1");
    EXPECT_TRUE(app->Calls("/sbin/poweroff").empty());
    EXPECT_EQ(Probe({"reboot", "/usr/sbin/reboot"}, {at105845})["result"], "0");
    EXPECT_EQ(app->Calls("/sbin/poweroff").size(), 1u);
    EXPECT_EQ(PowerOnSeen(), "11:1 7F");

    ASSERT_EQ(Probe({"restore"})["result"], "0") << last.LogText();
    EXPECT_EQ(app->ReadFile("/sbin/reboot"), kReboot);
    EXPECT_FALSE(app->Exists("/sbin/reboot.bak"));
    EXPECT_TRUE(IsLinkTo("/sbin/halt", "/sbin/reboot"));
    EXPECT_TRUE(IsLinkTo("/sbin/poweroff", "/sbin/reboot"));

    // Restoring again: nothing saved, nothing changed.
    EXPECT_EQ(Probe({"restore"})["result"], "-1");
    EXPECT_FALSE(last.LogContaining("backup file does not exist.").empty());
    EXPECT_EQ(app->ReadFile("/sbin/reboot"), kReboot);
    EXPECT_TRUE(IsLinkTo("/sbin/halt", "/sbin/reboot"));
}

TEST_F(PowerAppliance, InstallerRamdiskTakesTheBoardClock)
{
    app->SetInstalled(false);
    EXPECT_EQ(Probe({"prepare"}, {"PROBE_BOARD_CLOCK=23:59:40"})["result"], "0");
    EXPECT_EQ(PowerOnSeen(), "0:1 7F");

    app->Remove("/tmp/board.calls");
    EXPECT_EQ(
        Probe({"prepare"}, {"PROBE_BOARD_CLOCK=8:00:00", "PROBE_BOARD_FAIL=C0074B05"})["result"],
        "-1");
    EXPECT_FALSE(last.LogContaining("Failed to get current time.").empty());
    EXPECT_EQ(PowerOnSeen(), "none");
}

TEST_F(PowerAppliance, ChecksumThroughTheAppliancesCksum)
{
    vemotest::TempDir dir;
    const std::string content = "hello\n" + std::string(70000, 'x');
    app->WriteFile("/tmp/image", content);
    const auto answer = Probe({"cksum", "/tmp/image"});
    EXPECT_EQ(answer.at("result"), "0");
    // The POSIX cksum of the same bytes, by this machine's own cksum.
    ASSERT_TRUE(vemotest::WriteFile(dir.path() + "/image", content));
    ASSERT_EQ(vemotest::Sh("cd '" + dir.path() + "' && cksum image > sum"), 0);
    const std::string host = vemotest::ReadFile(dir.path() + "/sum");
    EXPECT_EQ(answer.at("cksum") + " " + answer.at("size"), host.substr(0, host.find(" image")));
}

} // namespace
