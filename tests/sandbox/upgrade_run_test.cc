// The upgrade run through the real program in the fake appliance: its
// endings, its progress records, the failure tail and the post-action.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fixture/flash_fixture.h"
#include "fixture/sandbox_test.h"
#include "sandbox.h"

using sandbox::Appliance;
using sandbox::ApplianceOptions;
using sandbox::RunOptions;
using sandbox::RunResult;

namespace {

const char kBackup[] = "/volume1/vemob@ckup";

class UpgradeRun : public sandbox::SandboxTest {};

// The record left in the progress file: its letter and number.
std::string FinalRecord(Appliance &app)
{
    auto text = app.TryReadFile("/tmp/update.progress");
    if (!text) {
        return "<none>";
    }
    auto rec = sandbox::ParseProgress(*text);
    return rec ? std::string(1, rec->first) + ":" + std::to_string(rec->second)
               : "<bad " + *text + ">";
}

// Index of the first line of the appliance's system log containing `part`,
// -1 when none.
int LogIndex(Appliance &app, const std::string &part)
{
    std::vector<sandbox::LogLine> log = app.Syslog();
    for (size_t i = 0; i < log.size(); i++) {
        if (log[i].text.find(part) != std::string::npos) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Every progress record the program wrote, in order, from a system-call
// trace of the run.
std::vector<std::string> TracedRecords(Appliance &app, const std::vector<std::string> &args,
                                       RunResult *pResult)
{
    std::vector<std::string> argv = {"/usr/bin/strace",
                                     "-f",
                                     "-qq",
                                     "-s",
                                     "64",
                                     "-e",
                                     "trace=openat,write,close",
                                     "-o",
                                     "/tmp/progress.trace",
                                     app.ProgramPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    *pResult = app.RunCommand(argv);
    std::vector<std::string> records;
    auto trace = app.TryReadFile("/tmp/progress.trace");
    if (!trace) {
        return records;
    }
    std::regex open(R"(^(\d+) +openat\(AT_FDCWD, "/tmp/update\.progress", [^)]*\) = (\d+))");
    std::regex write(R"(^(\d+) +write\((\d+), "([^"]*)\", \d+\))");
    std::regex close(R"(^(\d+) +close\((\d+)\))");
    std::set<std::pair<std::string, std::string>> fds;
    std::istringstream in(*trace);
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, open)) {
            fds.insert({m[1], m[2]});
        } else if (std::regex_search(line, m, write) && fds.count({m[1], m[2]})) {
            std::string rec = m[3];
            records.push_back(rec.substr(0, rec.find(':', 2)));
        } else if (std::regex_search(line, m, close)) {
            fds.erase({m[1], m[2]});
        }
    }
    return records;
}

} // namespace

// With "noflashupdate" the flash stage is skipped: the first record is C 0,
// and a group update goes straight to the post-action.
TEST_F(UpgradeRun, NoFlashGroupUpdateRecords)
{
    Appliance app;
    if (!app.Exists("/usr/bin/strace")) {
        GTEST_SKIP() << "no strace";
    }
    app.WriteFile(app.PatchDir() + "/noflashupdate", "");
    app.MakeDir(kBackup);
    RunResult r;
    std::vector<std::string> records = TracedRecords(app, {"-g"}, &r);
    ASSERT_EQ(0, r.status) << r.LogText();
    EXPECT_EQ((std::vector<std::string>{"C:0", "C:100", "R:0", "R:0"}), records);
    EXPECT_LE(0, LogIndex(app, "==== Skip flash update ===="));
    EXPECT_LE(
        0,
        LogIndex(
            app,
            "Congratulations!! The update has been completed!! Do configupdate when next bootup."));
    EXPECT_FALSE(app.Exists(kBackup));
    std::string log = app.ReadFile("/var/log/vemoupdate.log");
    EXPECT_NE(std::string::npos, log.find("\tCongratulations!! The update has been completed!! Do "
                                          "configupdate when next bootup.\n"));
}

// The endings through the program: exit code, final record, and whether the
// backup folder stays.
TEST_F(UpgradeRun, EndingsTable)
{
    struct Row {
        const char *name;
        std::vector<std::string> args;
        std::string argv0; // "" for the program's own path
        bool noFlash;
        bool dualHead;
        bool patchVersion; // the patch keeps its VERSION
        int status;
        const char *record;
        bool backupKept;
    };
    const Row rows[] = {
        // The updater folder cannot be entered: plain end, nothing removed.
        {"no folder", {"-g"}, "/nowhere/updater", true, false, true, 3, "A:-3", true},
        // The analysis refuses: plain end.
        {"no patch version", {}, "", true, false, false, 7, "A:-7", true},
        // Success, with and without "-s".
        {"group", {"-g"}, "", true, false, true, 0, "R:0", false},
        {"group -s", {"-g", "-s"}, "", true, false, true, 0, "S:0", false},
        // A failed migration copy on a dual-head system: the rollback step,
        // skipped without a flash stage, still removes the backup folder.
        {"migration dual-head", {"-r", "/volume1", "-i"}, "", true, true, true, 61, "C:-61", false},
        // The same on a single-head system goes on.
        {"migration single-head", {"-r", "/volume1", "-i"}, "", true, false, true, 0, "R:0", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Appliance app;
        if (row.noFlash) {
            app.WriteFile(app.PatchDir() + "/noflashupdate", "");
        }
        if (!row.patchVersion) {
            app.Remove(app.PatchDir() + "/VERSION");
        }
        app.WriteFile(row.dualHead ? "/tmp/.dualhead" : "/tmp/.not.dualhead", "");
        app.MakeDir(kBackup);
        RunOptions options;
        options.argv0 = row.argv0;
        RunResult r = app.Run(row.args, options);
        EXPECT_EQ(row.status, r.status) << r.LogText();
        EXPECT_EQ(row.record, FinalRecord(app));
        EXPECT_EQ(row.backupKept, app.Exists(kBackup));
        std::string log = app.ReadFile("/var/log/vemoupdate.log");
        if (row.status) {
            EXPECT_NE(std::string::npos, log.find("\tFailed to accomplish the update! (errno = " +
                                                  std::to_string(row.status) + ")\n"))
                << log;
        }
        EXPECT_EQ(nullptr, r.MountAt("/tmpRoot"));
    }
}

// Started by a relative path, the run takes its folder once as an absolute
// path: the patch utility gets it that way.
TEST_F(UpgradeRun, RelativeProgramPath)
{
    Appliance app;
    app.WriteFile(app.PatchDir() + "/noflashupdate", "");
    app.AddTool(app.PatchDir() + "/updater_manutil", 0);
    RunOptions options;
    options.cwd = "/volume1";
    options.argv0 = "upd@te/updater";
    RunResult r = app.Run({"-g"}, options);
    EXPECT_EQ(0, r.status) << r.LogText();
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"/volume1/upd@te", "/volume1"}}),
              app.Calls(app.PatchDir() + "/updater_manutil"));
}

// An installed build of exactly 7135: any failure first resets the upgrade
// reason, then reports the failure.
TEST_F(UpgradeRun, Build7135ResetBeforeFailureLine)
{
    for (const char *build : {"7135", "7136"}) {
        SCOPED_TRACE(build);
        Appliance app;
        app.SetKey("/etc.defaults/VERSION", "buildnumber", build);
        RunOptions options;
        options.argv0 = "/nowhere/updater"; // the updater folder cannot be entered
        RunResult r = app.Run({"-g"}, options);
        EXPECT_EQ(3, r.status) << r.LogText();
        int failed = LogIndex(app, "Failed to accomplish the update! (errno = 3)");
        int reset = LogIndex(app, std::string("Start reset reason for v.") + build);
        int noReset = LogIndex(app, std::string("No need to reset reason for v.") + build);
        ASSERT_GE(failed, 0) << r.LogText();
        if (std::string(build) == "7135") {
            EXPECT_GE(reset, 0) << r.LogText();
            EXPECT_LT(reset, failed);
            EXPECT_LT(noReset, 0);
        } else {
            EXPECT_LT(reset, 0);
            EXPECT_GE(noReset, 0) << r.LogText();
        }
        EXPECT_EQ("A:-3", FinalRecord(app));
    }
}

// The database dump runs for an installed build below 5874 only; its script
// is gone afterwards either way.
TEST_F(UpgradeRun, DatabaseDumpBelow5874)
{
    for (const char *build : {"5873", "5874"}) {
        SCOPED_TRACE(build);
        Appliance app;
        app.WriteFile(app.PatchDir() + "/noflashupdate", "");
        app.SetKey("/etc.defaults/VERSION", "buildnumber", build);
        app.MakeDir("/volume1/@database/pgsql");
        app.MakeDir("/var/services");
        app.Symlink("/volume1/@database/pgsql", "/var/services/pgsql");
        app.AddTool("/usr/vemo/etc.defaults/rc.sysv/S20pgsql.sh");
        app.AddTool("/usr/vemo/etc.defaults/rc.sysv/pgsql.sh");
        app.AddTool("/usr/bin/pg_dumpall");
        app.WriteFile("/tmp/.@DDPGDUMP.sh", "planted\n");
        RunResult r = app.Run({"-g"});
        EXPECT_EQ(0, r.status) << r.LogText();
        using Calls = std::vector<std::vector<std::string>>;
        if (std::string(build) == "5873") {
            EXPECT_EQ((Calls{{"start"}, {"stop"}}),
                      app.Calls("/usr/vemo/etc.defaults/rc.sysv/S20pgsql.sh"));
            EXPECT_EQ((Calls{{"-U", "postgres", "--disable-triggers", "-f",
                              "/volume1/@database/pgsql/pgsql-32bit.sql"}}),
                      app.Calls("/usr/bin/pg_dumpall"));
        } else {
            EXPECT_TRUE(app.Calls("/usr/vemo/etc.defaults/rc.sysv/S20pgsql.sh").empty());
            EXPECT_TRUE(app.Calls("/usr/bin/pg_dumpall").empty());
        }
        EXPECT_TRUE(app.Calls("/usr/vemo/etc.defaults/rc.sysv/pgsql.sh").empty());
        EXPECT_FALSE(app.Exists("/tmp/.@DDPGDUMP.sh"));
        EXPECT_GT(0, LogIndex(app, "Failed to dump pgsql database.")) << r.LogText();
    }
}

// A dump script that fails is logged with the error state right after its
// text, and the run goes on.
TEST_F(UpgradeRun, FailedDatabaseDumpIsLoggedAndTheRunGoesOn)
{
    Appliance app;
    app.WriteFile(app.PatchDir() + "/noflashupdate", "");
    app.SetKey("/etc.defaults/VERSION", "buildnumber", "5873");
    app.MakeDir("/volume1/@database/pgsql");
    app.MakeDir("/var/services");
    app.Symlink("/volume1/@database/pgsql", "/var/services/pgsql");
    app.AddTool("/usr/vemo/etc.defaults/rc.sysv/S20pgsql.sh", 1); // the script's last command
    app.AddTool("/usr/bin/pg_dumpall");
    RunResult r = app.Run({"-g"});
    EXPECT_EQ(0, r.status) << r.LogText();
    EXPECT_LE(0, LogIndex(app, "failed to dump database[0x")) << r.LogText();
    EXPECT_GT(0, LogIndex(app, "failed to dump database [")) << r.LogText();
    EXPECT_LE(0, LogIndex(app, "Failed to dump pgsql database.")) << r.LogText();
    EXPECT_FALSE(app.Exists("/tmp/.@DDPGDUMP.sh"));
}

// A small update without "-i" makes no migration copy; with "-i" the patch
// goes onto the system partition with its checksum lines.
TEST_F(UpgradeRun, SmallUpdateMigrationCopyOnlyWithI)
{
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "-i" : "no -i");
        Appliance app;
        app.WriteFile(app.PatchDir() + "/noflashupdate", "");
        app.WriteFile(app.PatchDir() + "/zImage", "kernel");
        // A line for every file that the copy takes: the copy is checked
        // against them.
        std::string zImageLine = flash_fixture::ManifestLine("zImage", "kernel");
        app.WriteFile(
            app.PatchDir() + "/checksum.vemo",
            zImageLine +
                flash_fixture::ManifestLine("VERSION", app.ReadFile(app.PatchDir() + "/VERSION")) +
                flash_fixture::ManifestLine("updater", app.ReadFile(app.ProgramPath())) +
                flash_fixture::ManifestLine("noflashupdate", ""));
        app.AddDisk("/dev/sda1", {});
        std::vector<std::string> args = {"-r", "/volume1"};
        if (keep) {
            args.push_back("-i");
        }
        RunResult r = app.Run(args);
        EXPECT_EQ(0, r.status) << r.LogText();
        auto copied = app.ReadDiskFile("/dev/sda1", "/.vemo/patch/zImage");
        auto sums = app.ReadDiskFile("/dev/sda1", "/.vemo/patch/checksum.vemo");
        if (keep) {
            EXPECT_EQ("kernel", copied.value_or("<none>"));
            EXPECT_NE(std::string::npos, sums.value_or("").find(zImageLine)) << sums.value_or("");
            EXPECT_LT(0, LogIndex(app, "successfully backup image for System Migration in path "
                                       "(/tmpRoot/.vemo/patch)."));
        } else {
            EXPECT_FALSE(copied.has_value());
            EXPECT_LT(LogIndex(app, "System Migration"), 0);
        }
        EXPECT_EQ(nullptr, r.MountAt("/tmpRoot"));
    }
}
