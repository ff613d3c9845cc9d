// "-k pre" and "-k post" through the real program: the hook tables by
// installed build, the cluster preparation, the high-availability peer
// preparation of both layouts with the branches it sends to the peer, and
// the page-table-isolation setting of the passive node.
#include "sandbox.h"

#include <gtest/gtest.h>

#include "fixture/ha_pair_fixture.h"

#include <string>
#include <vector>

#include "fixture/sandbox_test.h"
#include "updater/updater_hook_pre_lib.h"

using sandbox::Appliance;
using sandbox::RunResult;

namespace {

// The pair tool and its message handler exist at two places, one for each layout. ActivePair
// installs just one set per appliance, so a call recorded for the other path shows that the wrong
// layout's hook ran.
const char kSysTool[] = "/usr/vemo/vemoha/sbin/vemoha";
const char kPkgTool[] = "/var/packages/Halvane/target/sbin/vemoha";
const char kSysHandler[] = "/usr/vemo/vemoha/sbin/handle_ais.sh";
const char kPkgHandler[] = "/var/packages/Halvane/target/sbin/handle_ais.sh";
const char kRsync[] = "/usr/bin/rsync";
const char kCrmNode[] = "/usr/bin/crm_node"; // also "/bin/crm_node": one folder here
const char kLocalCrmNode[] = "/usr/local/bin/crm_node";
const char kWebApi[] = "/usr/vemo/bin/vemowebapi";
// The edited handler. The pre hook writes it and hands it to rsync, and the PeerBranches tests
// then run this same file as the peer would.
const char kCopy[] = "/tmp/ha/handle_ais.sh";
const char kKplTool[] = "/var/packages/Virtella/target/bin/vemokpltool";
const char kKplGuest[] = "/var/packages/Virtella/target/bin/vemokplguest";
const char kPrepare[] = "/usr/vemo/bin/vemokplupgradeprepare";
const char kUpgrade[] = "/usr/vemo/sbin/vemoupgrade";

// A message handler as the pair software ships it: a case over the first
// eight characters of the message file. It waits for the background groups
// so that a test sees what they did.
const char kHandler[] = R"SH(#!/bin/sh
log() { printf '%s\n' "$*" >> /tmp/handler.log; }
HA_PREFIX=/usr/vemo/vemoha
HA_BIN=/var/packages/Halvane/target/sbin/vemoha
REMOTE_HOST=peer2
kind=$(head -c 8 -- "$1")
case "$kind" in
	"P_CHKREQ")
		log "old P_CHKREQ"
		;;
	"START   ")
		log "old START"
		;;
	"STRUCT  ")
		log "old STRUCT"
		;;
esac
wait
)SH";

// Makes the text one single-quoted shell word. A quote inside closes the word, adds an escaped
// quote and opens it again, so it's becomes 'it'\''s'. An empty text gives '', which keeps the
// argument in place for printf.
std::string Quoted(const std::string &text)
{
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// The pair tool's answers; an empty text prints nothing.
struct PairAnswers {
    // The first two answers end their line, while the address has no line end. The address goes
    // into the rsync destination as printed, so a line end here would show up in that argument.
    std::string status = "healthy\n";
    std::string remoteName = "peer2\n";
    std::string remoteIp = "127.0.0.1";
};

// Installs a shell script that answers the four queries below. printf '%s' keeps percent signs and
// backslashes in an answer as they are. An option such as --upg-start-passive matches no arm, so
// the case prints nothing for it and the test looks only at the recorded call.
void AddPairTool(Appliance &app, const std::string &path, const PairAnswers &a)
{
    app.AddScript(path, "case \"$1\" in\n"
                        "--status) printf '%s' " +
                            Quoted(a.status) +
                            ";;\n"
                            "--remote-name) printf '%s' " +
                            Quoted(a.remoteName) +
                            ";;\n"
                            "--remote-drbdip) printf '%s' " +
                            Quoted(a.remoteIp) +
                            ";;\n"
                            "--local-name) echo node1;;\n"
                            "esac");
}

class Hooks : public sandbox::SandboxTest {
  protected:
    // An active node of a pair with the given layout; the installed build
    // is past the page-table-isolation hook.
  public:
    // Public because KptiSetup is a free function and cannot reach the protected ActivePair. It
    // fixes the layout to the system one.
    static void ActivePairFor(Appliance &app, const PairAnswers &answers)
    {
        ActivePair(app, false, answers);
    }

  protected:
    // Sets up the whole pair state in one go. Tests change single parts afterwards, such as the
    // build number, the rsync status or the crm_node script, so this call has to come first or it
    // would overwrite their changes.
    static void ActivePair(Appliance &app, bool pkg, const PairAnswers &answers = {})
    {
        app.SetKey("/etc.defaults/VERSION", "buildnumber", "30000");
        app.WriteFile("/tmp/.ha.running", "");
        app.WriteFile("/tmp/ha_role_active", "");
        // The INFO file is written for the package layout only. StartUpgradesThePassiveNode later
        // rewrites its version to choose between the ways of upgrading.
        if (pkg) {
            app.WriteFile("/var/packages/Halvane/INFO", "version=\"2.0-0600\"\n");
        }
        AddPairTool(app, pkg ? kPkgTool : kSysTool, answers);
        app.WriteFile(pkg ? kPkgHandler : kSysHandler, kHandler, 0755);
        app.AddTool(kRsync, 0);
        // Notes the path under which the script was called. The file is appended to, so a second
        // call on the same appliance would add a line and break an exact comparison.
        app.AddScript(kCrmNode, "echo \"$0\" >> /tmp/crm_node.paths");
    }

    // The exact argument list expected for the push. Only the password file depends on the layout.
    // The address is placed between "root@" and the module name without any trimming, so a test
    // can pass one that holds blanks or a line end.
    static std::vector<std::string> RsyncArgs(bool pkg, const std::string &address)
    {
        return {"--port=874", "-ltsRcp",
                pkg ? "--password-file=/var/packages/Halvane/etc/confsync/rsync.pw"
                    : "--password-file=/usr/vemo/vemoha/etc/confsync/rsync.pw",
                kCopy, "root@" + address + "::vemoha_root"};
    }

    // Counts matches, overlapping ones included, because the search goes on one character after
    // the last hit: "aa" is found twice in "aaa".
    static int Count(const std::string &text, const std::string &part)
    {
        int n = 0;
        for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) {
            n++;
        }
        return n;
    }

    // The handler with the branch inserted directly before the label's line.
    static std::string Inserted(const std::string &handler, const std::string &label,
                                const std::string &branch)
    {
        // The label must be given with its padding, as in "START   ", since the whole line with
        // its tab is searched. For a label that is not in the handler, find returns npos and the
        // insert below throws std::out_of_range, so a wrong label cannot pass unnoticed.
        std::string line = "\t\"" + label + "\")\n";
        std::string out = handler;
        size_t at = out.find(line);
        return out.insert(at, branch + "\n");
    }
};

// One installed build and whether the page-table-isolation hook is expected to run for it.
struct BuildCase {
    const char *build; // nullptr: no build number
    bool kptiRuns;
};

// The page-table-isolation hook applies up to installed build 25000; an
// unreadable build runs every entry.
TEST_F(Hooks, PreHooksApplyByInstalledBuild)
{
    // 25000 and 25001 are the two sides of the limit: the first still runs the hook, the second is
    // the first build to skip it.
    const BuildCase cases[] = {
        {"23722", true}, {"23723", true}, {"25000", true}, {"25001", false}, {nullptr, true},
    };
    for (const BuildCase &c : cases) {
        Appliance app;
        // The degraded status makes the peer preparations stop early with exit code 0. The result
        // then depends on which hooks were chosen and not on a push to the peer.
        ActivePair(app, false, {.status = "degraded\n"});
        // Replaces the build 30000 that ActivePair has just set, so it must follow that call. With
        // nullopt the program finds no build number, which is the "unreadable" case.
        app.SetKey("/etc.defaults/VERSION", "buildnumber",
                   c.build ? std::optional<std::string>(c.build) : std::nullopt);
        RunResult r = app.Run({"-k", "pre"});
        std::string name = c.build ? c.build : "unreadable";
        EXPECT_EQ(r.code, 0) << name << "\n" << r.LogText();
        EXPECT_EQ(r.Logged("execute hook action for version: 25000"), c.kptiRuns) << name;
        EXPECT_EQ(r.Logged("Start synchronizing KPTI setting"), c.kptiRuns) << name;
        // This test does not switch on support_spectre_meltdown_mitigation, so the hook starts and
        // ends at this line. Its presence shows that the hook was entered even though it had
        // nothing to synchronize.
        EXPECT_EQ(r.Logged("Do not support KPTI"), c.kptiRuns) << name;
        EXPECT_EQ(r.Logged("Failed to get buildnum from /etc.defaults/VERSION"), c.build == nullptr)
            << name;
        // Both layouts' peer preparations and the copy ran.
        EXPECT_EQ(r.LogContaining("HA is not healthy(degraded), skip run pre hook").size(), 1u)
            << name;
    }
}

// One answer of the preparation program and the exit code that the whole pre run must give for it.
struct PrepareCase {
    int prepareStatus; // -1: the cluster size cannot be had
    int exitCode;
};

TEST_F(Hooks, ClusterPreparationAnswersStopThePreHooks)
{
    // Statuses 0 and 1 let the upgrade go on. 2 becomes 56, 3 becomes 58, and another value such
    // as 9 becomes 57, the same code as for a cluster size that cannot be had.
    const PrepareCase cases[] = {{0, 0}, {1, 0}, {2, 56}, {3, 58}, {-1, 57}, {9, 57}};
    for (const PrepareCase &c : cases) {
        Appliance app;
        app.SetKey("/etc.defaults/VERSION", "buildnumber", "23000");
        app.WriteFile("/usr/vemo/etc/kpl/kplinfo.conf", "runkpl=\"yes\"\n");
        app.AddTool(kKplGuest, 0);
        // For the -1 case this tool exits with 0 instead of 2, and the preparation program below
        // would answer 0. As a plain 0 from that program leads to exit code 0, the expected 57 can
        // only come from the missing cluster size.
        app.AddTool(kKplTool, c.prepareStatus < 0 ? 0 : 2);
        app.AddTool(kPrepare, c.prepareStatus < 0 ? 0 : c.prepareStatus);
        // A later hook would log this when it ran.
        app.SetInfo("support_spectre_meltdown_mitigation", "yes");
        RunResult r = app.Run({"-k", "pre"});
        EXPECT_EQ(r.code, c.exitCode) << c.prepareStatus << "\n" << r.LogText();
        // The log line repeats the exit code, for example err=56 for status 2. For the passing
        // rows the text would end in err=0, and the check below wants no such line.
        std::string line =
            "upgrade flow is interruptted by hard type pre-hook, err=" + std::to_string(c.exitCode);
        EXPECT_EQ(r.Logged(line), c.exitCode != 0) << c.prepareStatus;
        EXPECT_EQ(r.Logged("execute hook action for version: 25000"), c.exitCode == 0)
            << c.prepareStatus;
    }
}

// The running marker without the active-role marker is what makes this node the passive one.
TEST_F(Hooks, PassiveNodeSkipsTheClusterPreparation)
{
    Appliance app;
    app.SetKey("/etc.defaults/VERSION", "buildnumber", "30000");
    app.WriteFile("/usr/vemo/etc/kpl/kplinfo.conf", "runkpl=\"yes\"\n");
    app.WriteFile("/tmp/.ha.running", "");
    // Status 3 would end the run with code 58, as the table of the test above shows. Exit code 0
    // therefore already speaks for the skip, and the empty call list confirms it.
    app.AddTool(kPrepare, 3);
    RunResult r = app.Run({"-k", "pre"});
    EXPECT_EQ(r.code, 0) << r.LogText();
    EXPECT_TRUE(r.Logged("Passvie node for HQV, skip virtella analyze"));
    EXPECT_TRUE(app.Calls(kPrepare).empty());
}

// The configuration says that the cluster runs, but none of the cluster tools is installed here,
// so the post hook fails. The failure appears as err=255 in the log while the program still exits
// with 0, unlike a failing pre hook.
TEST_F(Hooks, PostHookFailureIsLoggedOnly)
{
    Appliance app;
    app.SetKey("/etc.defaults/VERSION", "buildnumber", "30000");
    app.WriteFile("/usr/vemo/etc/kpl/kplinfo.conf", "runkpl=\"yes\"\n");
    RunResult r = app.Run({"-k", "post"});
    EXPECT_EQ(r.code, 0) << r.LogText();
    EXPECT_TRUE(r.Logged("failed to execute action: 0"));
    EXPECT_TRUE(r.Logged("post-hook of version 0 failed, err=255"));
}

// One way for the peer preparation to go. The flag pushed means that rsync was called, not that it
// succeeded: the "rsync fails" row has it set together with exit code 255.
struct PeerCase {
    const char *name;
    PairAnswers answers;
    int rsyncStatus;
    bool noSed;
    int exitCode;
    const char *logLine; // nullptr: none expected
    bool pushed;
};

TEST_F(Hooks, SystemLayoutPeerPreparation)
{
    // An overlong name must be refused with the same message as an empty one. Cutting it short
    // would address a node that does not exist.
    const std::string longName(1100, 'n');
    // The rows follow the order of the hook's steps. An unhealthy pair is skipped with exit code
    // 0, while an answer that is missing or unusable ends the run with 255. Each row that stops
    // before the push also expects no rsync call.
    const PeerCase cases[] = {
        {"healthy", {}, 0, false, 0, nullptr, true},
        {"degraded",
         {.status = "degraded\n"},
         0,
         false,
         0,
         "HA is not healthy(degraded), skip run pre hook",
         false},
        {"no status word", {.status = ""}, 0, false, 255, "Failed to get HA status", false},
        {"no remote name",
         {.remoteName = ""},
         0,
         false,
         255,
         "Failed to get remote host name",
         false},
        {"remote name too long",
         {.remoteName = longName + "\n"},
         0,
         false,
         255,
         "Failed to get remote host name",
         false},
        {"no address", {.remoteIp = ""}, 0, false, 255, "Failed to get remote drbd ip", false},
        {"rsync fails",
         {},
         12,
         false,
         255,
         "Failed to sync the updated handle ais file to remote",
         true},
        {"no sed", {}, 0, true, 255, "Failed to sed file: /tmp/ha/handle_ais.sh", false},
    };
    for (const PeerCase &c : cases) {
        Appliance app;
        ActivePair(app, false, c.answers);
        // Takes the place of the rsync that ActivePair installed with status 0, so it has to come
        // after it.
        app.AddTool(kRsync, c.rsyncStatus);
        if (c.noSed) {
            // A file without the execute bit stands where sed should be, so the edit of the copy
            // fails. The row expects that a handler which could not be edited is not pushed.
            app.WriteFile("/usr/bin/sed", "not a program", 0644);
        }
        RunResult r = app.Run({"-k", "pre"});
        EXPECT_EQ(r.status, c.exitCode) << c.name << "\n" << r.LogText();
        if (c.logLine != nullptr) {
            EXPECT_TRUE(r.Logged(c.logLine)) << c.name << "\n" << r.LogText();
        }
        auto rsync = app.Calls(kRsync);
        if (!c.pushed) {
            EXPECT_TRUE(rsync.empty()) << c.name;
            continue;
        }
        // Fatal on purpose: the next line reads the first element, which must exist.
        ASSERT_EQ(rsync.size(), 1u) << c.name;
        EXPECT_EQ(rsync[0], RsyncArgs(false, "127.0.0.1")) << c.name;
        auto messages = app.Calls(kCrmNode);
        // The UPDT_PRE message may go out only after a successful push, since the peer needs the
        // new branch to understand it. After a failed rsync no message is allowed.
        if (c.exitCode == 0) {
            ASSERT_EQ(messages.size(), 1u) << c.name;
            EXPECT_EQ(messages[0], (std::vector<std::string>{"--node=peer2", "--mesg=UPDT_PRE"}));
            // Both paths lead to one folder, so the recorded call does not tell which name was
            // used. The script's own $0 does, and one line is enough because each case has a fresh
            // appliance.
            EXPECT_EQ(app.ReadFile("/tmp/crm_node.paths"), "/bin/crm_node\n");
        } else {
            EXPECT_TRUE(messages.empty()) << c.name;
        }
    }
}

// The replication address is the tool's line as printed: a line end stays
// in the one destination argument.
TEST_F(Hooks, AddressIsPassedUnchangedAsOneArgument)
{
    Appliance app;
    // The blank, the semicolon and the line end would each split the argument or start another
    // command if the address went through a shell. The expected list holds them all inside the one
    // destination.
    ActivePair(app, false, {.remoteIp = "127.0.0.1 x;y\n"});
    RunResult r = app.Run({"-k", "pre"});
    EXPECT_EQ(r.code, 0) << r.LogText();
    ASSERT_EQ(app.Calls(kRsync).size(), 1u);
    EXPECT_EQ(app.Calls(kRsync)[0], RsyncArgs(false, "127.0.0.1 x;y\n"));
}

TEST_F(Hooks, SystemLayoutEditsAFreshCopyOnEveryRun)
{
    Appliance app;
    ActivePair(app, false);
    // What an earlier run or another user left at the names.
    app.MakeDir("/tmp/elsewhere", 0777);
    // The working folder is a link to a folder that others can write. The hook has to put a real
    // folder in its place, and the check for /tmp/elsewhere/handle_ais.sh further down shows that
    // nothing was written through the link.
    app.Symlink("/tmp/elsewhere", "/tmp/ha");
    const std::string expected = Inserted(kHandler, "STRUCT  ", g_updtAisBranchUpdtPre);
    for (int run = 0; run < 2; run++) {
        RunResult r = app.Run({"-k", "pre"});
        EXPECT_EQ(r.code, 0) << run << "\n" << r.LogText();
        EXPECT_EQ(app.ReadFile(kCopy), expected) << run;
        // Spoils the finished copy. If the second run edited this file instead of starting from
        // the installed handler, the comparison would find the stale line and a second inserted
        // branch.
        app.AppendFile(kCopy, "stale\n");
        // Only after the first run is /tmp/ha the folder made by the program, so only now does the
        // chmod test the narrowing of an existing folder, from 0777 to 0755.
        if (run == 0) {
            // A folder of root that others could write is closed, its files kept.
            app.Chmod("/tmp/ha", 0777);
            app.WriteFile("/tmp/ha/info_hd.remote", "disks");
        }
    }
    EXPECT_EQ(app.ReadFile("/tmp/ha/info_hd.remote"), "disks");
    struct stat st = app.Stat("/tmp/ha");
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_FALSE(app.Exists("/tmp/elsewhere/handle_ais.sh"));
    // With -n the shell only parses. The last "stale" line is still in the copy, but it reads as a
    // plain command and is not run.
    RunResult syntax = app.RunCommand({"/bin/sh", "-n", kCopy});
    EXPECT_EQ(syntax.code, 0) << syntax.err;
}

TEST_F(Hooks, PackageLayoutPeerPreparation)
{
    Appliance app;
    ActivePair(app, true);
    RunResult r = app.Run({"-k", "pre"});
    EXPECT_EQ(r.code, 0) << r.LogText();
    // The tool is also asked for the status, name and address during the run, so only its last
    // call is compared.
    EXPECT_EQ(
        app.Calls(kPkgTool).back(),
        (std::vector<std::string>{"--send-webapi-to-remote", "VEMO.Core.Upgrade", "status", "1"}));
    ASSERT_EQ(app.Calls(kRsync).size(), 1u);
    EXPECT_EQ(app.Calls(kRsync)[0], RsyncArgs(true, "127.0.0.1"));
    EXPECT_TRUE(app.Calls(kCrmNode).empty());
    // Two branches go in, each in front of the old arm with the same label. A shell case takes the
    // first arm that matches, so the new ones win and the old ones are left in place below.
    std::string expected = Inserted(Inserted(kHandler, "P_CHKREQ", g_updtAisBranchCheckReq),
                                    "START   ", g_updtAisBranchStart);
    EXPECT_EQ(app.ReadFile(kCopy), expected);
    // One label line belongs to the inserted branch and one to the old arm. Three would mean that
    // the branch was inserted twice.
    EXPECT_EQ(Count(app.ReadFile(kCopy), "\"P_CHKREQ\")"), 2);
    RunResult syntax = app.RunCommand({"/bin/sh", "-n", kCopy});
    EXPECT_EQ(syntax.code, 0) << syntax.err;

    // The system layout's hook leaves a package layout alone, and back.
    EXPECT_TRUE(app.Calls(kSysTool).empty());
}

// The inserted branches, run by the edited handler with stand-ins for what
// they call.
class PeerBranches : public Hooks {
  protected:
    void SetUp() override
    {
        Hooks::SetUp();
        // A skip in the base SetUp leaves only that function, so without this test the lines below
        // would still run.
        if (IsSkipped()) {
            return;
        }
        ActivePair(app_, true);
        RunResult r = app_.Run({"-k", "pre"});
        ASSERT_EQ(r.code, 0) << r.LogText();
        app_.SetKey("/etc.defaults/VERSION", "productversion", "7.1");
        // The second argument names a file after a fixed prefix. The script strips the prefix and
        // copies the content at once, because the handler deletes the file before a test could
        // read it.
        app_.AddScript(kLocalCrmNode, "cat \"${2#--mesg=-fIlE-:}\" > /tmp/response.sent");
        app_.AddTool("/sbin/initctl", 0);
    }

    // Writes the message anew for each call, as the handler removes it. The handler ends with a
    // wait, so its background work is done when this returns.
    RunResult Handle(const std::string &message)
    {
        app_.WriteFile("/tmp/message", message);
        return app_.RunCommand({"/bin/sh", kCopy, "/tmp/message"});
    }

    // The log grows over all cases of a test, since they share one appliance. That is why the
    // tests search it after their loops. A log that was not written counts as empty.
    std::string HandlerLog() { return app_.TryReadFile("/tmp/handler.log").value_or(""); }

    Appliance app_;
};

// One patch check on the peer. The result is the last line of the answer, and a size of nullptr
// means that the check program must not have been started.
struct CheckCase {
    const char *name;
    const char *productVersion;
    const char *webApi;
    int upgradeStatus;
    const char *result;
    const char *size; // seen by the check program
    bool patchKept;
};

TEST_F(PeerBranches, PatchCheckAnswersTheRequester)
{
    // The web API is asked first: a refusal gives 1, or 2 when the reason is missing space,
    // without starting the check program. A failing check gives 3, and only result 0 keeps the
    // patch. For the patch of 1000 bytes the check sees 500 on 7.1 but 1000 on 6.2.2.
    const CheckCase cases[] = {
        {"passes", "7.1", "{\"data\":{\"allow_upgrade\":true}}", 0, "0", "500\n", true},
        {"full size on 6.2.2", "6.2.2", "{\"data\":{\"allow_upgrade\": true}}", 0, "0", "1000\n",
         true},
        {"not allowed", "7.1", "{\"data\":{\"allow_upgrade\":false}}", 0, "1", nullptr, false},
        {"no room", "7.1", "{\"data\":{\"allow_upgrade\":false,\"r\":\"no enough volume space\"}}",
         0, "2", nullptr, false},
        {"check fails", "7.1", "{\"data\":{\"allow_upgrade\":true}}", 1, "3", "500\n", false},
    };
    for (const CheckCase &c : cases) {
        app_.SetKey("/etc.defaults/VERSION", "productversion", c.productVersion);
        app_.AddTool(kWebApi, 0, c.webApi);
        // Saves the size file while the check runs, because the handler has removed it by the time
        // the test looks.
        app_.AddScript(kUpgrade, "cat /tmp/server.pat.size > /tmp/size.seen\nexit " +
                                     std::to_string(c.upgradeStatus));
        // What the case before left here would satisfy the checks below even if the handler did
        // nothing.
        app_.Remove("/tmp/size.seen");
        app_.Remove("/tmp/response.sent");
        app_.WriteFile("/upd@te_passv.pat", std::string(1000, 'p'));
        // The message has fixed columns: eight characters for the kind, eight for the requester's
        // number, here four blanks and 4242, and then the path. The answer carries the number
        // without its blanks.
        RunResult r = Handle("P_CHKREQ    4242/upd@te_passv.pat");
        EXPECT_EQ(r.code, 0) << c.name << r.err;
        EXPECT_EQ(app_.TryReadFile("/tmp/response.sent").value_or("<none>"),
                  std::string("P_CHKRES\n4242\n") + c.result)
            << c.name << "\n"
            << HandlerLog();
        // The calls of earlier cases are still recorded, so this case's answer is the last one.
        auto sent = app_.Calls(kLocalCrmNode).back();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0], "--node=peer2");
        EXPECT_EQ(sent[1].rfind("--mesg=-fIlE-:/tmp/ha/.ha.patch.check.", 0), 0u) << sent[1];
        EXPECT_FALSE(app_.Exists(sent[1].substr(std::string("--mesg=-fIlE-:").size())));
        EXPECT_FALSE(app_.Exists("/tmp/message")) << c.name;
        EXPECT_FALSE(app_.Exists("/tmp/server.pat.size")) << c.name;
        EXPECT_EQ(app_.TryReadFile("/tmp/size.seen").has_value(), c.size != nullptr) << c.name;
        if (c.size != nullptr) {
            EXPECT_EQ(app_.ReadFile("/tmp/size.seen"), c.size) << c.name;
        }
        EXPECT_EQ(app_.Exists("/upd@te_passv.pat"), c.patchKept) << c.name;
        EXPECT_FALSE(app_.Exists("/run/upd@te_passv.pat")) << c.name;
    }
    EXPECT_NE(HandlerLog().find("check-pat failed: vemoupgrade --check-pat fail"),
              std::string::npos);
    EXPECT_NE(HandlerLog().find("[check patch_new]"), std::string::npos);
    // The old arm is still in the file, but the inserted one with the same label comes first.
    EXPECT_EQ(HandlerLog().find("old P_CHKREQ"), std::string::npos);
}

// The path comes from a pair message: whatever it holds is neither split
// nor run, and nothing but the handler's own patch names is moved or deleted.
TEST_F(PeerBranches, PatchCheckTouchesNoOtherPath)
{
    app_.AddTool(kWebApi, 0, "{\"data\":{\"allow_upgrade\":false}}");
    app_.AddTool(kUpgrade, 1);
    // This is the name that would be left if one of the first two paths were split at its blank or
    // semicolon. It has to survive the whole loop.
    app_.WriteFile("/upd@te", "keep");
    for (const char *path : {"/upd@te passv.pat", "/upd@te;touch /tmp/pwned", "$(touch /tmp/pwned)",
                             "/etc.defaults/VERSION", "/tmp/*"}) {
        app_.Remove("/tmp/response.sent");
        RunResult r = Handle(std::string("P_CHKREQ    4242") + path);
        EXPECT_EQ(r.code, 0) << path;
        // With the refusing web API each path gets result 1, so the handler has gone through to
        // its answer and has not just stopped at an odd path.
        EXPECT_EQ(app_.TryReadFile("/tmp/response.sent").value_or(""), "P_CHKRES\n4242\n1") << path;
        EXPECT_FALSE(app_.Exists("/tmp/pwned")) << path;
    }
    EXPECT_TRUE(app_.Exists("/etc.defaults/VERSION"));
    EXPECT_TRUE(app_.Exists("/upd@te"));
    EXPECT_TRUE(app_.Calls(kUpgrade).empty());
}

// One START message on the passive node, with the calls it must cause to the pair tool and to the
// upgrade program, in order.
struct StartCase {
    const char *name;
    const char *pkgVersion;
    const char *hybrid;
    const char *patch; // nullptr: none
    int upgradeStatus;
    std::vector<std::vector<std::string>> haCalls;
    std::vector<std::vector<std::string>> upgradeCalls;
};

TEST_F(PeerBranches, StartUpgradesThePassiveNode)
{
    // Package version 2.0-0600 leaves the upgrade to the pair tool, and so does 2.0-0550 on a
    // hybrid pair whose patch is there. Otherwise the upgrade program is run with the patch, and
    // when it fails the pair tool is told to unbind this node.
    const StartCase cases[] = {
        {"new pair package", "2.0-0600", "true", nullptr, 0, {{"--upg-start-passive"}}, {}},
        {"hybrid patch there",
         "2.0-0550",
         "true",
         "/upd@te_passv.pat",
         0,
         {{"--upg-start-passive"}},
         {}},
        {"patch under /run",
         "2.0-0550",
         "false",
         nullptr,
         0,
         {},
         {{"--patch", "/run/user@example.com"}}},
        {"upgrade fails",
         "2.0-0550",
         "false",
         nullptr,
         1,
         {{"--unbind-local"}},
         {{"--patch", "/run/user@example.com"}}},
    };
    for (const StartCase &c : cases) {
        Appliance &app = app_;
        app.WriteFile("/var/packages/Halvane/INFO",
                      std::string("version=\"") + c.pkgVersion + "\"\n");
        app.WriteFile("/tmp/.ha.conf", std::string("is_hybrid=\"") + c.hybrid + "\"\n");
        app.Remove("/upd@te_passv.pat");
        if (c.patch != nullptr) {
            app.WriteFile(c.patch, "patch");
        }
        app.AddTool(kUpgrade, c.upgradeStatus);
        app.MakeDir("/var/lib/ha");
        app.Remove("/var/lib/ha/ha.upg");
        // SetUp and the earlier cases have already left calls on this appliance, such as the pair
        // tool's --status. Only calls from this index on belong to the present message.
        size_t before = app.Calls().size();
        RunResult r = Handle("START   ");
        auto since = [&](const std::string &tool) {
            std::vector<std::vector<std::string>> out;
            auto all = app.Calls();
            for (size_t i = before; i < all.size(); i++) {
                if (all[i].tool == tool) {
                    out.push_back(all[i].args);
                }
            }
            return out;
        };
        EXPECT_EQ(r.code, 0) << c.name << r.err;
        EXPECT_EQ(since("/sbin/initctl"), (std::vector<std::vector<std::string>>{
                                              {"stop", "pkg-vemoha-upgrade-passive-prestart"}}))
            << c.name;
        EXPECT_EQ(since(kPkgTool), c.haCalls) << c.name;
        EXPECT_EQ(since(kUpgrade), c.upgradeCalls) << c.name;
        // Only the older package version has the passive role written to ha.upg. For the newer one
        // the file, removed above, must not come back with any content.
        bool modified = std::string(c.pkgVersion) == "2.0-0550";
        EXPECT_EQ(app.TryReadFile("/var/lib/ha/ha.upg").value_or(""),
                  modified ? "role=\"passive\"\n" : "")
            << c.name;
    }
    EXPECT_NE(HandlerLog().find("fail to vemoupgrade --patch /user@example.com"),
              std::string::npos);
    EXPECT_NE(HandlerLog().find("[upg start for passive_vxr]"), std::string::npos);
}

TEST_F(Hooks, UpdtPreKeepsThePeerFreeUntilThisNodeIsOnline)
{
    Appliance app;
    ActivePair(app, false);
    ASSERT_EQ(app.Run({"-k", "pre"}).code, 0);
    // The node stands by and comes online again; every pause is short.
    app.AddTool("/usr/bin/crm", 0, "Node node1: standby\nOnline: [ node1 ]\n");
    // This folder comes first in the PATH given to the handler, so its pauses return at once.
    app.WriteFile("/tmp/fast/sleep", "#!/bin/sh\nexit 0\n", 0755);
    app.WriteFile("/upd@te_passv.pat", "patch");
    app.WriteFile("/tmp/ha/ha_remote_busy", "");
    app.WriteFile("/tmp/message", "UPDT_PRE");
    RunResult r = app.RunCommand(
        {"/usr/bin/env", "PATH=/tmp/fast:/usr/bin:/bin", "/bin/sh", kCopy, "/tmp/message"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(app.Exists("/tmp/ha/ha_remote_busy"));
    EXPECT_EQ(app.Calls(kSysTool).back(), std::vector<std::string>{"--local-name"});
    EXPECT_EQ(app.Calls("/usr/bin/crm"),
              (std::vector<std::vector<std::string>>{{"status"}, {"status"}}));
    // An exact comparison: the branch logs its one line, and none of the old arms has added
    // another.
    EXPECT_EQ(app.ReadFile("/tmp/handler.log"), "[UPDT_PRE]\n");
}

// ---- the page-table-isolation setting of the passive node ----

using Kpti = Hooks;

// An active node with the mitigation, the local web API answering `local`,
// and the peer (played by the cluster node tool) answering `answer` (none
// when empty), then running the shell `after`.
void KptiSetup(Appliance &app, const std::string &local, const std::string &answer,
               const std::string &after = "")
{
    // The degraded status stops the peer preparations before they send anything, so the crm_node
    // calls seen by the tests come from the setting's hook alone. The build and the script set by
    // this call are replaced below, so it must stay first.
    Hooks::ActivePairFor(app, {.status = "degraded\n"});
    app.SetKey("/etc.defaults/VERSION", "buildnumber", "25000");
    app.SetInfo("support_spectre_meltdown_mitigation", "yes");
    app.AddTool(kWebApi, 0, local);
    // Characters 9 to 16 of the message hold the sender's pid, padded with blanks. "API_REQ "
    // followed by six blanks and 42 gives 42, and the answer goes to the file ending in .42, where
    // the hook looks for it.
    std::string body = "pid=$(printf '%s' \"$4\" | cut -c9-16 | tr -d ' ')\n"
                       "file=/tmp/ha/ha.webapi.return.$pid\n";
    if (!answer.empty()) {
        body += "printf '%s' " + Quoted(answer) + " > \"$file\"\n";
    }
    // The variable file is set even when no answer is written, so the extra shell text can change
    // the owner of the answer or write one later.
    app.AddScript(kCrmNode, body + after);
}

TEST_F(Kpti, PeerAnsweringSuccess)
{
    Appliance app;
    KptiSetup(app, "{\"data\":{\"enable_spectre_meltdown_mitigation\":true}}",
              "{\"success\":true}");
    RunResult r = app.Run({"-k", "pre"});
    EXPECT_EQ(r.code, 0) << r.LogText();
    EXPECT_TRUE(r.Logged("KPTI setting: enabled"));
    EXPECT_TRUE(r.Logged("Succeeded in synchronizing KPTI setting"));
    ASSERT_EQ(app.Calls(kWebApi).size(), 1u);
    EXPECT_EQ(app.Calls(kWebApi)[0],
              (std::vector<std::string>{"--exec", "api=VEMO.Core.Hardware.SpectreMeltdown",
                                        "method=get", "version=1"}));
    auto sent = app.Calls(kCrmNode);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].size(), 4u);
    EXPECT_EQ(sent[0][0], "--node");
    EXPECT_EQ(sent[0][1], "peer2");
    EXPECT_EQ(sent[0][2], "--mesg");
    const std::string &mesg = sent[0][3];
    ASSERT_GE(mesg.size(), 16u);
    EXPECT_EQ(mesg.substr(0, 8), "API_REQ ");
    // The pid field may begin with blanks, but from the first other character on only digits are
    // allowed, so a blank after the number would fail too.
    std::string pid = mesg.substr(8, 8);
    size_t digits = pid.find_first_not_of(' ');
    ASSERT_NE(digits, std::string::npos) << pid;
    EXPECT_EQ(pid.substr(digits).find_first_not_of("0123456789"), std::string::npos) << pid;
    EXPECT_EQ(mesg.substr(16), "--exec api=VEMO.Core.Hardware.SpectreMeltdown method=set "
                               "version=1 enable_spectre_meltdown_mitigation=true");
    // The answer was not planted by another user, and stays for the peer's tools.
    EXPECT_TRUE(app.Exists("/tmp/ha/ha.webapi.return." + pid.substr(digits)));
}

// One bad answer, from the local web API or from the peer, and a part of the log line that names
// the failure.
struct AnswerCase {
    const char *name;
    std::string local;
    std::string answer;
    std::string after;
    const char *logPart;
};

TEST_F(Kpti, BadAnswersFailTheHook)
{
    // A valid local answer. It also tells the rows apart: where it is used the local step succeeds
    // and the failure must be the peer's, otherwise the run has to fail at the local setting.
    const std::string off = "{\"data\":{\"enable_spectre_meltdown_mitigation\":false}}";
    // The local value must be a real boolean inside "data": the string "true" or a key at the top
    // level is refused. From the peer, only a success in valid JSON counts, and the file must not
    // belong to another user.
    const AnswerCase cases[] = {
        {"local not JSON", "enabled", "{\"success\":true}", "", "Failed to check KPTI resposne"},
        {"local without data", "{\"enable_spectre_meltdown_mitigation\":true}",
         "{\"success\":true}", "", "Failed to check KPTI resposne"},
        {"local string", "{\"data\":{\"enable_spectre_meltdown_mitigation\":\"true\"}}",
         "{\"success\":true}", "", "Failed to check KPTI resposne"},
        {"local empty", "", "{\"success\":true}", "", "Failed to read process output"},
        {"answer not JSON", off, "yes", "", "WebAPI failure: /tmp/ha/ha.webapi.return."},
        {"answer false", off, "{\"success\":false}", "",
         "WebAPI failure: /tmp/ha/ha.webapi.return."},
        {"answer of another user", off, "{\"success\":true}", "chown 65534 \"$file\"\n",
         "Can't open remote response file: /tmp/ha/ha.webapi.return."},
    };
    for (const AnswerCase &c : cases) {
        Appliance app;
        KptiSetup(app, c.local, c.answer, c.after);
        RunResult r = app.Run({"-k", "pre"});
        EXPECT_EQ(r.status, 255) << c.name << "\n" << r.LogText();
        EXPECT_FALSE(r.LogContaining(c.logPart).empty()) << c.name << "\n" << r.LogText();
        EXPECT_TRUE(r.Logged(c.local == off ? "Failed to set remote KPTI"
                                            : "Failed to get local KPTI setting"))
            << c.name;
        EXPECT_FALSE(r.Logged("Succeeded in synchronizing KPTI setting")) << c.name;
    }
}

struct PairStatusCase {
    const char *name;
    ha_pair_fixture::Pair pair;
    std::vector<std::string> crmStates; // the node status lines read, in order
    bool synced;                        // false: skipped as a pair without passive node
};

// The pair status that the hook asks before it bothers the peer: both
// hosts' states from the node status file by their configured names while
// the cluster daemons live, a host without a name counting as none.
TEST_F(Kpti, PairStatusFromTheNodeStatus)
{
    // ONLINE gives 0x4 and ONFAIL adds 0x20, hence 0x24. Without a line of its own a host has 0x0
    // and still counts as there, while an empty host name leaves no state at all. With the daemons
    // down no state is read, so the synchronization goes ahead even without a second host.
    const PairStatusCase cases[] = {
        {"both online", {}, {"node:3. crmst:0x4", "node:4. crmst:0x4"}, true},
        {"this node is host1",
         {.hostname = "nas-b"},
         {"node:3. crmst:0x4", "node:4. crmst:0x4"},
         true},
        {"no passive host", {.host1 = ""}, {"node:3. crmst:0x4"}, false},
        {"passive in error",
         {.nodeStatus = "nas-a:ONLINE\nnas-b:ONLINE ONFAIL\n"},
         {"node:3. crmst:0x4", "node:4. crmst:0x24"},
         true},
        {"later line wins, a blank before the colon is not the host",
         {.nodeStatus = "nas-a:OFFLINE\nnas-a:ONLINE\nnas-b :ONLINE\n"},
         {"node:3. crmst:0x4", "node:4. crmst:0x0"},
         true},
        {"daemons down", {.daemonsAlive = false, .host1 = ""}, {}, true},
    };
    const std::string on = "{\"data\":{\"enable_spectre_meltdown_mitigation\":true}}";
    for (const PairStatusCase &c : cases) {
        SCOPED_TRACE(c.name);
        Appliance app;
        KptiSetup(app, on, "{\"success\":true}");
        // Must follow KptiSetup, as it rewrites the markers and adds the configuration, status and
        // pid files on which the rows differ.
        ha_pair_fixture::MakePair(app, c.pair);
        RunResult r = app.Run({"-k", "pre"});
        EXPECT_EQ(r.code, 0) << r.LogText();
        std::vector<std::string> states;
        for (const sandbox::LogLine *line : r.LogContaining("crmst:")) {
            // Cuts off what the log line has in front of the state, so that only the node number
            // and its value are compared.
            states.push_back(line->text.substr(line->text.rfind("node:")));
        }
        EXPECT_EQ(states, c.crmStates) << r.LogText();
        EXPECT_FALSE(r.Logged("Failed to get host name")) << r.LogText();
        EXPECT_EQ(r.Logged("Cluster without passive server, skip synchronizing KPTI setting"),
                  !c.synced);
        EXPECT_EQ(r.Logged("Succeeded in synchronizing KPTI setting"), c.synced);
        // A skipped pair costs nothing: neither the peer nor the local web API is asked.
        EXPECT_EQ(app.Calls(kCrmNode).size(), c.synced ? 1u : 0u);
        EXPECT_EQ(app.Calls(kWebApi).size(), c.synced ? 1u : 0u);
    }

    // A pair switched off: the hook does not start.
    Appliance app;
    KptiSetup(app, on, "{\"success\":true}");
    // Removes the running marker that KptiSetup has written, while the active-role marker stays.
    // The missing start line is therefore due to the switch and not to the role.
    ha_pair_fixture::MakePair(app, {.running = false});
    RunResult r = app.Run({"-k", "pre"});
    EXPECT_EQ(r.code, 0) << r.LogText();
    EXPECT_FALSE(r.Logged("Start synchronizing KPTI setting"));
    EXPECT_TRUE(r.LogContaining("crmst:").empty());
    EXPECT_TRUE(app.Calls(kCrmNode).empty());
}

// Answers left by earlier processes, whatever their pid, are not taken, and
// one that comes after the last test is not seen.
TEST_F(Kpti, StaleAndLateAnswersAreNotTaken)
{
    Appliance app;
    // The answer is written in the background after 12 seconds, so the crm_node script itself
    // returns at once and the hook has given up waiting when the file appears.
    KptiSetup(app, "{\"data\":{\"enable_spectre_meltdown_mitigation\":true}}", "",
              "(sleep 12; printf '{\"success\":true}' > \"$file\") &\n");
    // Pids in a run's own namespace start at 1, so this range takes in the one the hook puts in
    // its message. If the hook did not clear old answers, it would read a success here and pass.
    for (int pid = 1; pid <= 64; pid++) {
        app.WriteFile("/tmp/ha/ha.webapi.return." + std::to_string(pid), "{\"success\":true}");
    }
    RunResult r = app.Run({"-k", "pre"});
    EXPECT_EQ(r.status, 255) << r.LogText();
    EXPECT_EQ(r.LogContaining("No response: /tmp/ha/ha.webapi.return.").size(), 1u) << r.LogText();
    EXPECT_TRUE(r.Logged("Failed to set remote KPTI"));
}

} // namespace
