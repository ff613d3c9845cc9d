#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "log_capture.h"
#include "tests/support/host_needs.h"
#include "tests/support/isolation.h"
#include "tests/support/tool_calls.h"
#include "updater/updater_kpl.h"

namespace {

using vemotest::TempRoot;

struct CompatibleCase {
    const char *name;
    const char *build;
    const char *smallfix;
    const char *overrideFile; // nullptr: none
    int answer;
};

TEST(KplCheckCompatible, InstalledVersionAgainstTheCompatibleRecord)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    const CompatibleCase cases[] = {
        {"at the record", "23527", "0", nullptr, 0},
        {"below the record", "23526", "0", nullptr, 2},
        {"above the record", "23528", nullptr, nullptr, 0},
        {"override record", "23600", "1", "vernum_compatible=\"23600\"\ncritnum_compatible=\"2\"\n",
         2},
        {"override with empty critnum ignored", "23600", "0",
         "vernum_compatible=\"24000\"\ncritnum_compatible=\"\"\n", 0},
        {"no build number", nullptr, "0", nullptr, 1},
    };
    for (const CompatibleCase &c : cases) {
        TempRoot root;
        std::string version;
        if (c.build) {
            version += std::string("buildnumber=\"") + c.build + "\"\n";
        }
        if (c.smallfix) {
            version += std::string("smallfixnumber=\"") + c.smallfix + "\"\n";
        }
        root.Write("/etc.defaults/VERSION", version);
        root.Mkdir("/tmp");
        if (c.overrideFile) {
            root.Write("/tmp/kpl.compatibility.record.overwrite.qc", c.overrideFile);
        }
        EXPECT_EQ(root.Run([] { return VEMOKplCheckCompatible(); }), c.answer) << c.name;
    }
}

TEST(KplChecks, MissingToolsAndMarkers)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    TempRoot root;
    root.Write("/etc.defaults/VERSION", "buildnumber=\"23000\"\n");
    root.Mkdir("/tmp");
    // Incompatible and no controller tool: both checks fail, the preparation
    // finds no program, the rollback has no tool.
    EXPECT_EQ(root.Run([] { return VEMOKplHardCheck() == -1 && VEMOKplSoftCheck() == -1 ? 0 : 1; }),
              0);
    EXPECT_EQ(root.Run([] { return VEMOKplUpgradePrepare(); }), 4);
    EXPECT_EQ(root.Run([] { return VEMOKplUpgradePrepareRollback() == -1 ? 0 : 1; }), 0);
    // Already in an incompatible upgrade: the checks pass, the preparation
    // answers 1.
    root.Write("/usr/vemo/etc/kpl/incompatible.upgrading", "");
    EXPECT_EQ(root.Run([] { return VEMOKplHardCheck() == 0 && VEMOKplSoftCheck() == 0 ? 0 : 1; }),
              0);
    EXPECT_EQ(root.Run([] { return VEMOKplUpgradePrepare(); }), 1);
    // The controller is not running: the rollback hook has nothing to do.
    EXPECT_EQ(root.Run([] { return UPDTHookKplRollback(); }), 0);
    root.Write("/usr/vemo/etc/kpl/kplinfo.conf", "runkpl=\"YES\"\n");
    EXPECT_EQ(root.Run([] { return VEMOKplIsRunning(); }), 1);
    EXPECT_EQ(root.Run([] { return UPDTHookKplRollback() == -1 ? 0 : 1; }), 0);
}

const char kTool[] = "/var/packages/Virtella/target/bin/vemokpltool";
const char kGuest[] = "/var/packages/Virtella/target/bin/vemokplguest";

// How a tool is laid into the root.
enum class Tool {
    kAnswers,       // the stand-in, answering from its table
    kNotExecutable, // a regular file without execute bits
    kNotAProgram,   // executable, but no program the kernel can run
};

// Lays the tool at `path` in the root; with kAnswers it answers the listed
// arguments with the listed codes.
void LayTool(const TempRoot &root, const char *path, Tool kind, const std::string &answers = "")
{
    if (kind == Tool::kNotExecutable) {
        root.Write(path, "", 0644);
        return;
    }
    if (kind == Tool::kNotAProgram) {
        root.Write(path, "not a program\n", 0755);
        return;
    }
    root.Mkdir(std::filesystem::path(path).parent_path());
    std::filesystem::copy_file(VEMO_TOOL_RECORD, root.Host(path),
                               std::filesystem::copy_options::overwrite_existing);
    root.Write(std::string(path) + ".exit", answers);
}

// The first argument of each of the tool's recorded calls ("-" for none),
// one a line.
std::string FirstArgs(const TempRoot &root, const char *path)
{
    std::string lines;
    for (const auto &call : vemotest::ToolCalls(root.Read(std::string(path) + ".calls"))) {
        lines += (call.size() > 1 ? call[1] : "-") + "\n";
    }
    return lines;
}

struct CheckCase {
    const char *name;
    const char *build; // installed build: 23000 is incompatible, 23527 compatible
    bool force;        // the force marker
    Tool tool;
    int size;   // answer to "--cluster-size"
    int vmStop; // answer to "--is-all-vm-stop-in-cluster"
    int hard;
    int soft;
    const char *hardCalls; // the tool's arguments during the hard check
};

TEST(KplChecks, HardAndSoftAgainstTheClusterAnswers)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    const Tool kA = Tool::kAnswers;
    const CheckCase cases[] = {
        {"compatible: no question asked", "23527", false, kA, 3, 2, 0, 0, ""},
        {"single host", "23000", false, kA, 1, 2, 0, 0, "--cluster-size\n"},
        {"old package", "23000", false, kA, 255, 2, 0, -1, "--cluster-size\n"},
        {"size not reported", "23000", false, kA, 0, 2, -1, 1, "--cluster-size\n"},
        {"all machines stopped", "23000", false, kA, 3, 0, 0, 1,
         "--cluster-size\n--is-all-vm-stop-in-cluster\n"},
        {"cluster not healthy", "23000", false, kA, 3, 1, 1, 1,
         "--cluster-size\n--is-all-vm-stop-in-cluster\n"},
        {"machines running", "23000", false, kA, 2, 2, 2, 1,
         "--cluster-size\n--is-all-vm-stop-in-cluster\n"},
        {"old package for the machines", "23000", false, kA, 3, 255, 0, 1,
         "--cluster-size\n--is-all-vm-stop-in-cluster\n"},
        {"unknown machine answer", "23000", false, kA, 3, 7, -1, 1,
         "--cluster-size\n--is-all-vm-stop-in-cluster\n"},
        {"forced although compatible, single host", "23527", true, kA, 1, 2, 0, 0,
         "--cluster-size\n"},
        {"forced although compatible, machines running", "23527", true, kA, 4, 2, 2, 1,
         "--cluster-size\n--is-all-vm-stop-in-cluster\n"},
        {"tool without execute bits", "23000", false, Tool::kNotExecutable, 0, 0, -1, -1, ""},
        {"tool that is no program", "23000", false, Tool::kNotAProgram, 0, 0, -1, -1, ""},
    };
    for (const CheckCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        root.Write("/etc.defaults/VERSION", std::string("buildnumber=\"") + c.build + "\"\n");
        root.Mkdir("/tmp");
        if (c.force) {
            root.Write("/tmp/.kpl.force.incompatible.upgrade", "");
        }
        LayTool(root, kTool, c.tool,
                "--cluster-size " + std::to_string(c.size) + "\n--is-all-vm-stop-in-cluster " +
                    std::to_string(c.vmStop) + "\n");
        EXPECT_EQ(root.Run([] { return VEMOKplHardCheck() & 0xFF; }), c.hard & 0xFF);
        if (c.tool == Tool::kAnswers) {
            EXPECT_EQ(FirstArgs(root, kTool), c.hardCalls);
        }
        EXPECT_EQ(root.Run([] { return VEMOKplSoftCheck() & 0xFF; }), c.soft & 0xFF);
    }
}

// Tools that exist but cannot be run fail the preparation, the rollback and
// the guest shutdown (which only logs it); none is taken for an answer.
TEST(KplPrepare, ToolsThatCannotBeRunAreFailures)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    for (Tool kind : {Tool::kNotExecutable, Tool::kNotAProgram}) {
        TempRoot root;
        root.Write("/etc.defaults/VERSION", "buildnumber=\"23000\"\n");
        root.Mkdir("/tmp");
        LayTool(root, kTool, kind);
        EXPECT_EQ(root.Run([] { return VEMOKplUpgradePrepare() & 0xFF; }), -1 & 0xFF);
        EXPECT_EQ(root.Run([] { return VEMOKplUpgradePrepareRollback() & 0xFF; }), -1 & 0xFF);

        root.Write("/etc.defaults/VERSION", "buildnumber=\"23527\"\n");
        LayTool(root, kGuest, kind);
        EXPECT_EQ(root.Run([] {
            LogCaptureClear();
            int r = VEMOKplUpgradePrepare();
            return r == 0 && LogCaptureHasSuffix("Failed to shutdown guests before upgrading") ? 0
                                                                                               : 1;
        }),
                  0);
    }
    // A guest tool that runs: shut down with "-S", nothing reported.
    TempRoot root;
    root.Write("/etc.defaults/VERSION", "buildnumber=\"23527\"\n");
    root.Mkdir("/tmp");
    LayTool(root, kGuest, Tool::kAnswers, "-S 0\n");
    EXPECT_EQ(root.Run([] {
        LogCaptureClear();
        int r = VEMOKplUpgradePrepare();
        return r == 0 && !LogCaptureHasSuffix("Failed to shutdown guests before upgrading") ? 0 : 1;
    }),
              0);
    EXPECT_EQ(FirstArgs(root, kGuest), "-S\n");
}

struct Ids {
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
    bool operator==(const Ids &) const = default;
};

Ids CurrentIds()
{
    Ids ids;
    getresuid(&ids.ruid, &ids.euid, &ids.suid);
    getresgid(&ids.rgid, &ids.egid, &ids.sgid);
    return ids;
}

// The bracket around the setting read, in a process with a non-root
// effective identity: the ids are as they were afterwards, whether root
// could be regained (root as real id) or only the group could (no root uid
// left at all).
TEST(KplRootBracket, LeavesTheIdsAsTheyWere)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    const struct {
        const char *name;
        Ids ids;
    } cases[] = {
        {"root as real and saved ids", {0, 1000, 0, 0, 100, 0}},
        {"group regained, user not", {1000, 1000, 1000, 0, 100, 100}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        root.Write("/usr/vemo/etc/kpl/kplinfo.conf", "runkpl=\"yes\"\n");
        chmod(root.Host("/").c_str(), 0755); // searchable without root's rights
        Ids want = c.ids;
        EXPECT_EQ(root.Run([want] {
            if (setresgid(want.rgid, want.egid, want.sgid) != 0 ||
                setresuid(want.ruid, want.euid, want.suid) != 0 || !(CurrentIds() == want)) {
                return 10;
            }
            int running = VEMOKplIsRunning();
            int marker = VEMOKplIsIncompatibleUpgrading();
            return running == 1 && marker == 0 && CurrentIds() == want ? 0 : 1;
        }),
                  0);
    }
}

} // namespace
