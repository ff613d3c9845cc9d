// A run killed with SIGKILL at each of its write points in the flash and
// copy stages (each progress record, each call of a tool that writes), then
// a second run of the same patch with no operator step between: one that
// succeeds, one whose verification fails, one whose unpack fails and one
// whose BIOS step fails (after a power cut: one that succeeds and one whose
// BIOS step fails). A failed second run leaves the boot and factory
// partitions as they were before the first run and the archive in place;
// a third run then succeeds.
//
// The write points come from one run that is not killed: under ctest the
// case KillMatrixPoints.OfARunNotKilled makes them once for every case and
// leaves them in the file that VEMO_KILL_POINTS names; a case run on its
// own makes them itself. The program's pause before each verification is
// skipped in these runs: the rows look at what a killed run leaves, not at
// the time it takes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/sem.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixture/patch_fixture.h"
#include "sandbox.h"

using patch_fixture::Patch;
using patch_fixture::UpgradeAppliance;
using sandbox::RunResult;

namespace {

// The tools that write in the flash and copy stages; each is wrapped by a
// stand-in that counts its calls and stops at the chosen one (shell
// built-ins only, so that a wrapped call costs one shell more).
const char *const kWriters[] = {"cp", "mv", "rm", "mkdir", "sync", "xz"};
const char kKillDir[] = "/.kill";

// With `cut` the power of the fault disks goes off where the program is
// held: nothing it wrote after the last flush survives.
void WrapWriters(sandbox::Appliance &app, bool cut = false)
{
    const std::string hold = cut ? "echo cut > /.fault/ctl; : > /.kill/held" : ": > /.kill/held";
    for (const char *tool : kWriters) {
        std::string path = std::string("/usr/bin/") + tool;
        std::string real = std::string(kKillDir) + "/real/" + tool;
        app.WriteFile(real, app.ReadFile(path), 0755);
        app.WriteFile(path,
                      "#!/bin/sh\n"
                      "n=0; read -r n 2>/dev/null </.kill/count\n"
                      "n=$((n + 1))\n"
                      "echo $n > /.kill/count\n"
                      "stage=; IFS= read -r stage 2>/dev/null </tmp/update.progress\n"
                      "echo \"$n " +
                          std::string(tool) +
                          " ${stage%\"${stage#?}\"}\" >> /.kill/log\n"
                          "at=; read -r at 2>/dev/null </.kill/at\n"
                          "if [ -e /.kill/at ] && [ \"$n\" = \"$at\" ]; then\n"
                          "  " +
                          hold +
                          "; exec /.kill/real/sleep 600\n"
                          "fi\n"
                          "exec " +
                          real + " \"$@\"\n",
                      0755);
    }
    app.WriteFile(std::string(kKillDir) + "/real/sleep", app.ReadFile("/usr/bin/sleep"), 0755);
}

// The real tools again, once the run to kill has been killed: the later
// runs of a row have no point to stop at, and a wrapped call costs a shell.
void UnwrapWriters(sandbox::Appliance &app)
{
    for (const char *tool : kWriters) {
        app.WriteFile(std::string("/usr/bin/") + tool,
                      app.ReadFile(std::string(kKillDir) + "/real/" + tool), 0755);
    }
}

struct KillPoint {
    std::string what;
    int record = 0; // the n-th progress record (1 = the first), or
    int call = 0;   // the n-th call of a wrapped tool
};

// The points as lines of "RECORD CALL WHAT", and back.
std::string PointsText(const std::vector<KillPoint> &points)
{
    std::string text;
    for (const KillPoint &p : points) {
        text += std::to_string(p.record) + " " + std::to_string(p.call) + " " + p.what + "\n";
    }
    return text;
}

std::vector<KillPoint> ParsePoints(const std::string &text)
{
    std::vector<KillPoint> points;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        KillPoint p;
        if (fields >> p.record >> p.call && std::getline(fields >> std::ws, p.what)) {
            points.push_back(p);
        }
    }
    return points;
}

// The write points of a whole run: its progress records from A 10 on and
// the calls of the wrapped tools while the stage is P or C.
std::vector<KillPoint> WritePoints(sandbox::Appliance &app, const RunResult &r)
{
    std::vector<KillPoint> points;
    std::vector<std::string> records = r.LockedWrites("/tmp/update.progress");
    bool flash = false;
    for (size_t i = 0; i < records.size(); i++) {
        auto rec = sandbox::ParseProgress(records[i]);
        if (!rec) {
            continue;
        }
        flash = flash || (rec->first == 'A' && rec->second == 10);
        if (flash && (rec->first == 'A' || rec->first == 'P' || rec->first == 'C')) {
            points.push_back({"record " + std::string(1, rec->first) + ":" +
                                  std::to_string(rec->second) + " (#" + std::to_string(i + 1) + ")",
                              static_cast<int>(i + 1), 0});
        }
    }
    std::string log = app.TryReadFile(std::string(kKillDir) + "/log").value_or("");
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        std::string line = log.substr(at, end - at);
        at = end == std::string::npos ? log.size() : end + 1;
        size_t sp1 = line.find(' '), sp2 = line.find(' ', sp1 + 1);
        if (sp2 == std::string::npos) {
            continue;
        }
        std::string stage = line.substr(sp2 + 1);
        if (stage == "P" || stage == "C") {
            points.push_back({"call " + line, 0, std::stoi(line.substr(0, sp1))});
        }
    }
    return points;
}

int SemValue()
{
    int id = semget(0x09335808, 1, 0);
    return id < 0 ? 1 : semctl(id, 0, GETVAL);
}

enum class Second {
    kSucceeds,
    kVerifyFails,
    kUnpackFails,
    kBiosFails
};

const char *Name(Second s)
{
    switch (s) {
        case Second::kSucceeds: return "succeeds";
        case Second::kVerifyFails: return "verification fails";
        case Second::kUnpackFails: return "unpack fails";
        case Second::kBiosFails: return "BIOS fails";
    }
    return "?";
}

// Rows are spread over this many test cases, so that ctest runs them side
// by side (most of a run is the pause before its verification).
constexpr int kShards = 20;

class KillMatrix : public testing::TestWithParam<std::tuple<Second, int>> {
  protected:
    void SetUp() override
    {
        std::string why;
        if (!sandbox::Supported(&why)) {
            GTEST_SKIP() << why;
        }
    }

    static sandbox::RunOptions Kept()
    {
        sandbox::RunOptions options;
        options.keepMounts = true; // what a killed run leaves mounted stays
        options.skipLongSleeps = true;
        return options;
    }

    // Breaks the second run as the row says (`broken`), or mends it again
    // for the third.
    static void Break(UpgradeAppliance &a, Second second, bool broken)
    {
        sandbox::Appliance &app = a.App();
        switch (second) {
            case Second::kSucceeds: break;
            case Second::kVerifyFails:
                flash_fixture::CksumLie(app, "/tmp/bootmnt/zImage", broken ? 100 : 0);
                break;
            case Second::kUnpackFails:
                app.WriteFile("/usr/bin/xz",
                              broken ? "#!/bin/sh\nexit 1\n" : app.ReadFile("/.kill/real/xz"),
                              0755);
                break;
            case Second::kBiosFails:
                if (broken) {
                    app.WriteFile(app.PatchDir() + "/bios.ROM", "rom\n");
                } else {
                    app.Remove(app.PatchDir() + "/bios.ROM");
                }
                break;
        }
    }

    // The patch's archive is still there: in the patch, or moved into the
    // volume unchanged.
    static bool ArchiveThere(UpgradeAppliance &a, const std::string &packed)
    {
        return a.App().TryReadFile(a.App().PatchDir() + "/hda1.tgz") == packed ||
               a.Volume("VemoUpgrade.tar.gz") == packed;
    }

    // With `cut` the disks are fault disks and the power goes off at the
    // point, before the kill; the appliance then boots again.
    void Row(const KillPoint &point, Second second, bool cut = false)
    {
        SCOPED_TRACE(point.what + (cut ? " (power cut)" : "") + ", then the second run " +
                     Name(second));
        patch_fixture::ApplianceSpec spec;
        spec.faultyDisks = cut;
        UpgradeAppliance a(spec);
        sandbox::Appliance &app = a.App();
        Patch patch = patch_fixture::BuildPatch(app);
        std::string packed = app.ReadFile(app.PatchDir() + "/hda1.tgz");
        WrapWriters(app, cut);

        sandbox::RunOptions killed = Kept();
        if (point.record > 0) {
            (cut ? killed.cutAtReleasePath : killed.killAtReleasePath) = "/tmp/update.progress";
            (cut ? killed.cutAtRelease : killed.killAtRelease) = point.record;
            RunResult r = app.Run({}, killed);
            ASSERT_EQ(SIGKILL, r.signal) << r.LogText();
        } else {
            app.WriteFile("/.kill/at", std::to_string(point.call) + "\n");
            sandbox::Process run = app.Start({}, killed);
            for (int i = 0; i < 1200 && !app.Exists("/.kill/held") && run.Running(); i++) {
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
            ASSERT_TRUE(app.Exists("/.kill/held"));
            run.Kill(SIGKILL);
            ASSERT_EQ(SIGKILL, run.Wait().signal);
            app.Remove("/.kill/at");
        }
        if (cut) {
            app.Reboot();
        }
        UnwrapWriters(app);

        Break(a, second, true);
        RunResult r = app.Run({}, Kept());
        if (cut && second != Second::kSucceeds) {
            app.Reboot(); // the power goes off again right after the rollback
        }
        if (second == Second::kSucceeds) {
            EXPECT_EQ(0, r.status) << r.LogText();
        } else {
            EXPECT_EQ(second == Second::kUnpackFails ? 26 : 21, r.status) << r.LogText();
            EXPECT_EQ("", a.BootHoldsOld()) << r.LogText();
            EXPECT_TRUE(a.Factory("EFI/boot/VemoBootLoader.efi") == a.Old().loader);
            EXPECT_TRUE(ArchiveThere(a, packed)) << "the archive is lost";
        }
        EXPECT_EQ(nullptr, r.MountAt("/tmp/bootmnt"));
        Break(a, second, false);

        RunResult third = app.Run({}, Kept());
        EXPECT_EQ(0, third.status) << third.LogText();
        {
            sandbox::DiskHold held(app, "/dev/vemoboot2");
            EXPECT_EQ("", a.BootCheck());
            for (const auto &[name, content] : patch.images) {
                EXPECT_TRUE(a.Boot(name) == content) << name;
            }
        }
        EXPECT_TRUE(a.Factory("EFI/boot/VemoBootLoader.efi") == patch.loader);
        EXPECT_TRUE(a.Volume("VemoUpgrade.tar") == app.ReadFile(patch.archiveTar) ||
                    a.Volume("VemoUpgrade.tar.gz") == packed);
        EXPECT_EQ(nullptr, third.MountAt("/tmp/bootmnt"));
        EXPECT_EQ("0", app.Kernel("vemo_install_flag").value_or("?"));
        EXPECT_EQ(1, SemValue());
    }
};

// The write points, from a run of the same appliance that is not killed.
std::vector<KillPoint> DryRunPoints()
{
    UpgradeAppliance a;
    patch_fixture::BuildPatch(a.App());
    WrapWriters(a.App());
    sandbox::RunOptions options;
    options.skipLongSleeps = true;
    RunResult r = a.App().Run({}, options);
    EXPECT_EQ(0, r.status) << r.LogText();
    return WritePoints(a.App(), r);
}

// The file of the points that ctest shares between the cases; "" when the
// case runs on its own.
std::string SharedPointsPath()
{
    const char *path = getenv("VEMO_KILL_POINTS");
    return path ? path : "";
}

TEST(KillMatrixPoints, OfARunNotKilled)
{
    std::string why;
    if (!sandbox::Supported(&why)) {
        GTEST_SKIP() << why;
    }
    std::vector<KillPoint> points = DryRunPoints();
    ASSERT_GT(points.size(), 10u);
    std::string path = SharedPointsPath();
    if (!path.empty()) {
        std::string part = path + ".part";
        std::ofstream(part) << PointsText(points);
        ASSERT_EQ(0, std::rename(part.c_str(), path.c_str())) << path;
    }
}

std::vector<KillPoint> MatrixPoints()
{
    std::string path = SharedPointsPath();
    if (path.empty()) {
        return DryRunPoints();
    }
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return ParsePoints(text.str());
}

TEST_P(KillMatrix, SecondRunOfTheSamePatch)
{
    auto [second, shard] = GetParam();
    std::vector<KillPoint> points = MatrixPoints();
    ASSERT_GT(points.size(), 10u) << "no points in " << SharedPointsPath();
    RecordProperty("points", static_cast<int>(points.size()));
    for (size_t i = static_cast<size_t>(shard); i < points.size(); i += kShards) {
        Row(points[i], second);
    }
}

// The same points with a power cut, then a second run that succeeds, or
// one whose BIOS step fails: its rollback restores the backup that the cut
// left, and the power goes off again right after it.
class KillMatrixCut : public KillMatrix {};

TEST_P(KillMatrixCut, SecondRunAfterTheReboot)
{
    auto [second, shard] = GetParam();
    std::vector<KillPoint> points = MatrixPoints();
    ASSERT_GT(points.size(), 10u) << "no points in " << SharedPointsPath();
    for (size_t i = static_cast<size_t>(shard); i < points.size(); i += kShards) {
        Row(points[i], second, true);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, KillMatrixCut,
                         testing::Combine(testing::Values(Second::kSucceeds, Second::kBiosFails),
                                          testing::Range(0, kShards)),
                         [](const testing::TestParamInfo<KillMatrix::ParamType> &info) {
                             std::string shard = std::to_string(std::get<1>(info.param));
                             return std::get<0>(info.param) == Second::kSucceeds
                                        ? "cut_" + shard
                                        : "cut_bios_fails_" + shard;
                         });

INSTANTIATE_TEST_SUITE_P(Rows, KillMatrix,
                         testing::Combine(testing::Values(Second::kSucceeds, Second::kVerifyFails,
                                                          Second::kUnpackFails, Second::kBiosFails),
                                          testing::Range(0, kShards)),
                         [](const testing::TestParamInfo<KillMatrix::ParamType> &info) {
                             std::string name = Name(std::get<0>(info.param));
                             for (char &c : name) {
                                 c = c == ' ' ? '_' : c;
                             }
                             return name + "_" + std::to_string(std::get<1>(info.param));
                         });

} // namespace
