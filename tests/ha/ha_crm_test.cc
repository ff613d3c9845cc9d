#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ha/ha_conf.h"
#include "ha/ha_crm.h"
#include "ha/ha_fixture.h"
#include "tests/support/host_needs.h"

namespace {

using hatest::Appliance;
using hatest::Calls;
using hatest::InNamespace;
using hatest::kConf;
using Words = std::vector<std::string>;

bool CibHas(const std::string &text)
{
    return hatest::Read(hatest::kCib).find(text) != std::string::npos;
}

// Returns the environment noted for the latest call of a tool, without the tool name: "cibadmin
// PATH=/bin OCF_ROOT=<unset>" gives "PATH=/bin OCF_ROOT=<unset>". The space added to the prefix
// keeps "crm" from matching lines of "crm_node" or "crm_resource". With no matching line the
// result is empty.
std::string Env(const std::string &tool)
{
    std::istringstream in(hatest::Read("/var/calls.env"));
    std::string line;
    std::string last;
    while (std::getline(in, line)) {
        if (line.rfind(tool + " ", 0) == 0) {
            last = line.substr(tool.size() + 1);
        }
    }
    return last;
}

TEST(HACrmConstraint, SetAndRemoveThroughTheCib)
{
    // The appliance needs mounts and new namespaces, which an ordinary user may not be able to
    // create, so the test is skipped rather than failed there.
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InNamespace([] {
        Appliance a;
        a.Setup("nas-a");
        a.Running();
        // Set in the caller on purpose: the later check for OCF_ROOT=<unset> then shows that the
        // library takes the variable out of the tool's environment, not that it was missing to
        // begin with.
        setenv("OCF_ROOT", "/caller", 1);
        const std::string xml = "<configuration ><constraints ><rsc_location id=\"RULE_SERV_FAIL\" "
                                "node=\"nas-a\" rsc=\"DUMMY_START\" score=\"-INFINITY\"/>"
                                "</constraints></configuration>";
        // One create and one query are expected: the query already finds the rule, so the command
        // isn't repeated and no sleep is recorded.
        ASSERT_EQ(HACrmConstraintSet(1, HA_NODE_HOST0, HA_RULE_SERV_FAIL), 0);
        EXPECT_EQ(Calls(),
                  (std::vector<Words>{
                      {"cibadmin", "--create", "-X", xml},
                      {"cibadmin", "-Ql", "--xpath", "//rsc_location[@id='RULE_SERV_FAIL']"},
                  }));
        EXPECT_TRUE(CibHas("<rsc_location id=\"RULE_SERV_FAIL\" node=\"nas-a\""));
        EXPECT_EQ(Env("cibadmin"), "PATH=" + std::string(getenv("PATH")) + " OCF_ROOT=<unset>");
        EXPECT_TRUE(hatest::g_sleeps.empty());
        // The same rule is asked for on both nodes. The id is in the CIB, but its node is nas-a,
        // so the remote must still get 0: existence depends on the id and the host together.
        EXPECT_EQ(HACrmConstraintExists(HA_NODE_LOCAL, HA_RULE_SERV_FAIL), 1);
        EXPECT_EQ(HACrmConstraintExists(HA_NODE_REMOTE, HA_RULE_SERV_FAIL), 0);
        EXPECT_EQ(HACrmNodeHasRule(HA_NODE_HOST0), 1);
        EXPECT_EQ(HACrmNodeHasRule(HA_NODE_HOST1), 0);

        // The local host is nas-a, so the remote resolves to host1, nas-b. This rule carries the
        // host name in its id, which lets both nodes hold one at the same time.
        ASSERT_EQ(HACrmConstraintSet(1, HA_NODE_REMOTE, HA_RULE_SB), 0);
        EXPECT_TRUE(CibHas("<rsc_location id=\"RULE_SB_nas-b\" node=\"nas-b\""));
        EXPECT_EQ(HACrmNodeHasRule(HA_NODE_REMOTE), 1);

        // Removal by id alone: no host name is asked for (host0 has none now).
        hatest::ClearCalls();
        hatest::Write(kConf, "host1=\"nas-b\"\n");
        // The copy goes together with the rewritten configuration, so the former host0 value can't
        // be found there either.
        unlink(HA_CONF_COPY);
        ASSERT_EQ(HACrmConstraintSet(0, HA_NODE_HOST0, HA_RULE_SERV_FAIL), 0);
        EXPECT_EQ(Calls(),
                  (std::vector<Words>{
                      {"cibadmin", "--delete", "--xpath", "//rsc_location[@id='RULE_SERV_FAIL']"},
                      {"cibadmin", "-Ql", "--xpath", "//rsc_location[@id='RULE_SERV_FAIL']"},
                  }));
        EXPECT_EQ(Env("cibadmin"), "PATH=" + std::string(getenv("PATH")) + " OCF_ROOT=<unset>");
        EXPECT_FALSE(CibHas("RULE_SERV_FAIL"));
        // The XPath names one id, so the rule of the other node has to outlive the removal.
        EXPECT_TRUE(CibHas("RULE_SB_nas-b"));
        // Rule 6 names the host in its id, so it needs the host name.
        EXPECT_EQ(HACrmConstraintSet(0, HA_NODE_HOST0, HA_RULE_SB), -1);
        char szId[1024];
        EXPECT_EQ(HACrmRuleName(szId, HA_RULE_SB, "nas-b"), 1);
        EXPECT_STREQ(szId, "RULE_SB_nas-b");
        // A return of 0 means that no name could be made: this rule without a host, or the rule
        // numbers 9 and 12 even with one.
        EXPECT_EQ(HACrmRuleName(szId, HA_RULE_SB, nullptr), 0);
        EXPECT_EQ(HACrmRuleName(szId, 9, "nas-b"), 0);
        EXPECT_EQ(HACrmRuleName(szId, 12, "nas-b"), 0);
    });
}

TEST(HACrmConstraint, InjectedHostNameIsRefusedAndEveryRuleSurvives)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InNamespace([] {
        Appliance a;
        a.Setup("nas-a");
        // The quotes in this host name would end the id literal of an XPath and add a second
        // condition. Put into [@id='RULE_SB_...'], it yields [@id='RULE_SB_x' or @id!=''], which
        // is true for each rule with a non-empty id.
        a.Running("nas-a", "x' or @id!='");
        // Replacing zero characters at the closing tag inserts the two rules in front of it. They
        // are the ones a widened delete would take along.
        hatest::Write(hatest::kCib,
                      std::string(hatest::kCibText)
                          .replace(std::string(hatest::kCibText).find("</constraints>"), 0,
                                   "<rsc_location id=\"RULE_TEMP\" node=\"nas-a\"/>\n"
                                   "<rsc_location id=\"RULE_SB_nas-a\" node=\"nas-a\"/>\n"));
        // What the unescaped delete would have done: the widened XPath matches both.
        EXPECT_EQ(vemotest::Sh("xmllint --xpath \"//rsc_location[@id='RULE_SB_x' or @id!='']\" "
                               "/var/cib.xml | grep -c rsc_location | grep -qx 2"),
                  0);
        // Refusal looks different from call to call: setting or removing a constraint gives -1,
        // while the queries and standby give 0.
        EXPECT_EQ(HACrmConstraintSet(0, HA_NODE_REMOTE, HA_RULE_SB), -1);
        EXPECT_EQ(HACrmConstraintSet(1, HA_NODE_HOST1, HA_RULE_TEMP), -1);
        EXPECT_EQ(HACrmConstraintExists(HA_NODE_HOST1, HA_RULE_TEMP), 0);
        EXPECT_EQ(HACrmHasFailedOps(HA_NODE_REMOTE), 0);
        EXPECT_EQ(HACrmIsNodeExist(HA_NODE_REMOTE), 0);
        // The 1 doesn't mean that a command succeeded. No node status has been written here, and
        // without one for the remote there is nothing to bring online.
        EXPECT_EQ(HACrmOnline(HA_NODE_REMOTE), 1);
        EXPECT_EQ(HACrmStandby(HA_NODE_REMOTE), 0);
        // Covers all the calls above at once: a refused name must stop them before a tool is
        // started, queries included.
        EXPECT_TRUE(Calls().empty());
        EXPECT_TRUE(CibHas("RULE_TEMP"));
        EXPECT_TRUE(CibHas("RULE_SB_nas-a"));
        // Three more shapes of name that must not reach a command line or a file name: one that
        // reads as an option, one with a path separator and one with a dot.
        for (const char *name : {"-rf", "a/b", "nas.b"}) {
            a.Running("nas-a", name);
            // Without this the name of the previous round could still be served from the copy.
            unlink(HA_CONF_COPY);
            EXPECT_EQ(HACrmStandby(HA_NODE_HOST1), 0) << name;
        }
        EXPECT_TRUE(Calls().empty());
        // With the name "a/b" the marker path would become ha_standby_failed-a/b, so a directory
        // ending in "-a" would show that the name had been used in a path.
        EXPECT_FALSE(hatest::Exists("/var/lib/ha/ha_standby_failed-a"));
    });
}

TEST(HACrmRunUntil, FiveRunsFourWaitsWhenTheCheckNeverAgrees)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InNamespace([] {
        Appliance a;
        a.Setup("nas-a");
        a.Running();
        hatest::Write("/var/scenario/sticky", "");
        // Empties the log, so the timeout line found below can only come from the call that
        // follows.
        a.Log();
        ASSERT_EQ(HACrmConstraintSet(1, HA_NODE_HOST0, HA_RULE_TEMP), 0); // success all the same
        std::vector<Words> calls = Calls();
        // Five rounds of one create and one query make ten calls. The size is asserted, not just
        // expected, because the loop reads calls[i + 1].
        ASSERT_EQ(calls.size(), 10u);
        for (size_t i = 0; i < calls.size(); i += 2) {
            EXPECT_EQ(calls[i][1], "--create");
            EXPECT_EQ(calls[i + 1][1], "-Ql");
        }
        // Four waits for five runs: the waits lie between the runs, and none follows the last one.
        EXPECT_EQ(hatest::g_sleeps, (std::vector<unsigned>{3, 3, 3, 3}));
        EXPECT_NE(a.Log().find("check RULE_TEMP timeout"), std::string::npos);

        // The argument list has to end with a null pointer, and the cast only fits it to the
        // parameter type. Nothing has marked the address unmanaged, so the check agrees after the
        // first run: the result is 1 and no wait is recorded.
        const char *argv[] = {HA_CRM_TOOL, "configure", "show", nullptr};
        hatest::g_sleeps.clear();
        EXPECT_EQ(HACrmRunUntil("IP", HACrmCheckIsManaged, true, const_cast<char *const *>(argv)),
                  1);
        EXPECT_TRUE(hatest::g_sleeps.empty());
    });
}

TEST(HACrmIPRestart, UnmanageStopStartManageWithTheFlagMeanwhile)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InNamespace([] {
        Appliance a;
        a.Setup("nas-a");
        a.Running();
        // Starts without the variable, so finding it still unset after the restart shows that the
        // value given to the agent did not stay behind in the calling process.
        unsetenv("OCF_ROOT");
        // The agent sees the flag while it runs.
        a.Hook("IPaddr2", "[ -f /tmp/ha/skip_change_ha_hostname ] && echo flag >> /var/agent\n");
        ASSERT_EQ(HACrmIPRestart(), 0);
        // One line per agent run, so the flag was there for both the stop and the start.
        EXPECT_EQ(hatest::Read("/var/agent"), "flag\nflag\n");
        EXPECT_FALSE(hatest::Exists(HA_SKIP_HOSTNAME_FLAG));
        std::vector<Words> calls = Calls();
        // Setting unmanaged and its query, stop, start, then setting managed and its query: 2 + 1
        // + 1 + 2 = 6.
        ASSERT_EQ(calls.size(), 6u);
        EXPECT_EQ(calls[0].back(), "false");
        EXPECT_EQ(calls[2], (Words{"IPaddr2", "stop"}));
        EXPECT_EQ(calls[3], (Words{"IPaddr2", "start"}));
        EXPECT_EQ(calls[4].back(), "true");
        EXPECT_EQ(Env("IPaddr2"), "PATH=" + std::string(getenv("PATH")) + " OCF_ROOT=" HA_OCF_ROOT);
        EXPECT_EQ(getenv("OCF_ROOT"), nullptr);
        EXPECT_EQ(HACrmIsIPUnmanaged(), 0);

        // A failed stop leaves the address unmanaged and tries no start.
        hatest::ClearCalls();
        a.Hook("IPaddr2", "[ \"$1\" = stop ] && exit 1\n");
        a.Log();
        EXPECT_EQ(HACrmIPRestart(), -1);
        calls = Calls();
        // Only the unmanage command, its query and the stop. Neither a start nor the return to
        // managed may follow a failed stop.
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[2], (Words{"IPaddr2", "stop"}));
        EXPECT_EQ(HACrmIsIPUnmanaged(), 1);
        // The flag has to go on the failure path too, though the address stays unmanaged.
        EXPECT_FALSE(hatest::Exists(HA_SKIP_HOSTNAME_FLAG));
        std::string log = a.Log();
        EXPECT_NE(log.find("Failed to stop IP, funcRet = 1"), std::string::npos) << log;
        EXPECT_NE(log.find("Failed to stop ip"), std::string::npos) << log;
    });
}

TEST(HACrmResourceIsOnHost, LocationOutputAndExitStatuses)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    // The host is compared with the first word after the colon, so "nas-b Master" counts as nas-b,
    // and a null host accepts whichever host is named. Lines with no word after a colon name none.
    // Exit status 234 is handled like 0, with or without output. Exit status 1 or death by a
    // signal gives 0 and a log line, even when the output names the right host.
    const struct {
        const char *out;
        const char *hook; // body of the crm_resource hook after printing
        const char *host;
        int result;
        bool failureLogged;
    } cases[] = {
        {"resource DRBD is running on: nas-b Master\n", "exit 0", "nas-b", 1, false},
        {"  resource DRBD is running on: nas-b  \n", "exit 0", "nas-a", 0, false},
        {"resource DRBD is running on: nas-b\n", "exit 0", nullptr, 1, false},
        {"no colon here\nx:\nx: \n", "exit 0", nullptr, 0, false},
        {"resource DRBD is running on: nas-a\n", "exit 234", "nas-a", 1, false},
        {"", "exit 234", nullptr, 0, false},
        {"resource DRBD is running on: nas-a\n", "exit 1", "nas-a", 0, true},
        {"resource DRBD is running on: nas-a\n", "kill -9 $$", "nas-a", 0, true},
    };
    InNamespace([&] {
        Appliance a;
        a.Setup("nas-a");
        a.Running();
        for (const auto &c : cases) {
            // The output goes through a file, so its line feeds and spaces need no shell quoting
            // in the hook.
            hatest::Write("/var/out", c.out);
            // The hook is sourced, not run as a child, so its exit sets the tool's own status and
            // "kill -9 $$" ends the tool itself by a signal.
            a.Hook("crm_resource", std::string("cat /var/out\n") + c.hook + "\n");
            a.Log();
            EXPECT_EQ(HACrmResourceIsOnHost(c.host, "DRBD"), c.result) << c.out << c.hook;
            bool logged =
                a.Log().find("Failed to get resource location of DRBD") != std::string::npos;
            EXPECT_EQ(logged, c.failureLogged) << c.out << c.hook;
        }
        EXPECT_EQ(Calls().back(), (Words{"crm_resource", "--resource", "DRBD", "--locate"}));
        // Without the pid file of corosync the cluster counts as down, and the answer is 0 without
        // asking a tool.
        unlink("/var/run/corosync.pid");
        hatest::ClearCalls();
        EXPECT_EQ(HACrmResourceIsRunning("DRBD"), 0);
        EXPECT_TRUE(Calls().empty());
    });
}

TEST(HACrmNodeListGet, ThreeFieldMembersNotLost)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InNamespace([] {
        Appliance a;
        a.Setup("nas-a");
        // Only the first line qualifies. The others are marked lost, have two fields, are empty,
        // or have four fields; "4  nas-c member" is among the last, since its double space
        // encloses an empty field.
        hatest::Write("/var/scenario/list",
                      "1 nas-a member\n2 nas-b lost\n3 x\n\n4  nas-c member\n5 nas-d member x\n");
        // The old entry shows that a successful call replaces the contents of the set instead of
        // adding to them.
        std::set<std::string> names = {"old"};
        ASSERT_EQ(HACrmNodeListGet(names), 1);
        EXPECT_EQ(names, (std::set<std::string>{"nas-a"}));
        a.Hook("crm_node", "cat /var/scenario/list; exit 1\n");
        // The tool prints its list but exits 1. The call fails, and the set still holds its name
        // instead of being left empty.
        EXPECT_EQ(HACrmNodeListGet(names), -1);
        EXPECT_EQ(names, (std::set<std::string>{"nas-a"}));
    });
}

TEST(HACrmNode, OnlineAndStandby)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InNamespace([] {
        Appliance a;
        a.Setup("nas-a");
        a.Running();
        a.NodeStatus("nas-a:ONLINE\n");
        // No status for the remote: nothing to do.
        EXPECT_EQ(HACrmOnline(HA_NODE_REMOTE), 1);
        EXPECT_TRUE(Calls().empty());

        // Offline; the first "online" brings it up for good.
        a.NodeStatus("nas-a:ONLINE\nnas-b:OFFLINE\n");
        // In "crm node online nas-b" the second word is "online", while in "crm -F node clearstate
        // nas-b" it is "node", so only the former triggers the hook. It appends a line, so the
        // status then holds OFFLINE followed by ONLINE for nas-b, and that has to count as online.
        a.Hook("crm", "[ \"$2\" = online ] && echo 'nas-b:ONLINE' >> /tmp/ha/ha_node_status\n");
        EXPECT_EQ(HACrmOnline(HA_NODE_REMOTE), 1);
        EXPECT_EQ(Calls(), (std::vector<Words>{{"crm", "-F", "node", "clearstate", "nas-b"},
                                               {"crm", "node", "online", "nas-b"}}));
        EXPECT_EQ(Env("crm"), "PATH=" + std::string(getenv("PATH")) + " OCF_ROOT=<unset>");
        EXPECT_EQ(hatest::g_sleeps, (std::vector<unsigned>{10}));

        // Never online: five rounds, then success all the same.
        hatest::ClearCalls();
        hatest::g_sleeps.clear();
        // Without the hook the online command changes nothing, so the status stays OFFLINE through
        // all rounds.
        unlink("/var/scenario/crm.hook");
        a.NodeStatus("nas-a:ONLINE\nnas-b:OFFLINE\n");
        a.Log();
        EXPECT_EQ(HACrmOnline(HA_NODE_REMOTE), 1);
        // The state is cleared once, before the rounds, and the online command is sent in each of
        // them: 1 + 5 = 6.
        EXPECT_EQ(Calls().size(), 6u);
        EXPECT_EQ(hatest::g_sleeps, (std::vector<unsigned>{10, 10, 10, 10}));
        EXPECT_NE(a.Log().find("node online timeout: 6"), std::string::npos);

        // Standby: nothing runs on nas-b, so one command, then the fail counts.
        hatest::ClearCalls();
        hatest::g_sleeps.clear();
        EXPECT_EQ(HACrmStandby(HA_NODE_REMOTE), 1);
        std::vector<Words> calls = Calls();
        // One standby command, five resource lookups from DUMMY_START to INFO_SET and one
        // fail-count query: 1 + 5 + 1 = 7.
        ASSERT_EQ(calls.size(), 7u);
        EXPECT_EQ(calls[0], (Words{"crm", "node", "standby", "nas-b"}));
        EXPECT_EQ(calls[1], (Words{"crm_resource", "--resource", "DUMMY_START", "--locate"}));
        EXPECT_EQ(calls[5], (Words{"crm_resource", "--resource", "INFO_SET", "--locate"}));
        EXPECT_EQ(calls[6],
                  (Words{"cibadmin", "--query", "--local", "--xpath",
                         "//node_state[@id=\"nas-a\"]//nvpair[contains(@id,\"fail-count\")]"}));
        // The fail count is put on nas-a, the local node, because that is the node the query looks
        // at. The remote's standby then gives 0 although nothing runs there any more.
        hatest::Write(hatest::kCib,
                      std::string(hatest::kCibText)
                          .replace(std::string(hatest::kCibText).find("</status>"), 0,
                                   "<node_state id=\"nas-a\"><nvpair id=\"fail-count-DRBD\"/>"
                                   "</node_state>\n"));
        a.Log();
        EXPECT_EQ(HACrmStandby(HA_NODE_REMOTE), 0);
        EXPECT_NE(a.Log().find("Local has failed CRM operation"), std::string::npos);

        // A resource that never leaves: the allowance runs out.
        hatest::ClearCalls();
        hatest::g_sleeps.clear();
        hatest::Write("/var/scenario/locate-DRBD", "resource DRBD is running on: nas-b\n");
        EXPECT_EQ(HACrmStandby(HA_NODE_REMOTE), 0);
        // The sleeps are recorded by the hook and not slept, so even this long allowance costs the
        // test no real time.
        EXPECT_EQ(hatest::g_sleeps.size(), 1201u);
        // Giving up leaves a marker file that carries the host name, and the last command clears
        // the state of the remote.
        EXPECT_TRUE(hatest::Exists("/var/lib/ha/ha_standby_failed-nas-b"));
        EXPECT_EQ(Calls().back(), (Words{"crm", "-F", "node", "clearstate", "nas-b"}));
    });
}

TEST(HACrmWaitLocalReady, EndResourceOnTheLocalHost)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InNamespace([] {
        Appliance a;
        a.Setup("nas-a");
        a.Running();
        // The end resource on this host is enough by itself: no other resource has a location yet,
        // and still the answer comes without a wait.
        hatest::Write("/var/scenario/locate-DUMMY_END",
                      "resource DUMMY_END is running on: nas-a\n");
        EXPECT_EQ(HACrmWaitLocalReady(), 1);
        EXPECT_TRUE(hatest::g_sleeps.empty());

        // Ends elsewhere; the four base resources come up here on the second look.
        hatest::Write("/var/scenario/locate-DUMMY_END",
                      "resource DUMMY_END is running on: nas-b\n");
        for (const char *r : {"CONF_SYNC", "INFO_SET", "CHECKPOINT_LAST"}) {
            hatest::Write(std::string("/var/scenario/locate-") + r,
                          std::string("resource ") + r + " is running on: nas-a\n");
        }
        // The first lookup of CONF_SYNC leaves /var/seen, and the second one finds it and places
        // DRBD on nas-a. DRBD is thus missing in the first round and present in the second, which
        // gives exactly one wait. This relies on CONF_SYNC being looked up before DRBD within a
        // round.
        a.Hook("crm_resource",
               "[ \"$2\" = CONF_SYNC ] && [ -f /var/seen ] && "
               "echo 'resource DRBD is running on: nas-a' > "
               "/var/scenario/locate-DRBD\n[ \"$2\" = CONF_SYNC ] && touch /var/seen\n");
        EXPECT_EQ(HACrmWaitLocalReady(), 1);
        EXPECT_EQ(hatest::g_sleeps, (std::vector<unsigned>{30}));
    });
}

TEST(HAUnbindRemote, RemovesTheRemoteNodeByItsId)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InNamespace([] {
        Appliance a;
        a.Setup("nas-a");
        a.Running();
        a.NodeStatus("nas-a:ONLINE\nnas-b:OFFLINE\n");
        hatest::Write("/var/scenario/list", "1 nas-a member\n2 nas-b member\n");
        // The remote leaves on the message; the list then shows it lost.
        a.Hook("crm_node", "[ \"$3\" = --mesg ] && printf '1 nas-a member\\n2 nas-b lost\\n' > "
                           "/var/scenario/list\n");
        EXPECT_EQ(HAUnbindRemote("bye"), 0);
        std::vector<Words> calls = Calls();
        const std::vector<Words> round = {
            {"crm_node", "--node", "nas-b", "--mesg", "UNBIND  bye"},
            {"crm_node", "--list"},
            {"crm", "-F", "node", "fence", "nas-b"},
            {"crm", "-F", "node", "clearstate", "nas-b"},
            {"crm", "node", "delete", "nas-b"},
            {"crm_node", "-R", "33685161", "--force"},
            {"cibadmin", "--delete", "--obj_type", "nodes", "--crm_xml", "<node uname=\"nas-b\"/>"},
            {"cibadmin", "--delete", "--obj_type", "status", "--crm_xml",
             "<node_state uname=\"nas-b\"/>"},
            {"corosync-objctl", "-d", "runtime.totem.pg.mrp.srp.members.nas-b"},
            {"crm_node", "--list"},
            {"crm_node", "--list"},
        };
        // The rule removals follow the round, so the record is longer. The assertion also keeps
        // the iterator range below inside the vector.
        ASSERT_GE(calls.size(), round.size());
        EXPECT_EQ(std::vector<Words>(calls.begin(), calls.begin() + (long)round.size()), round);
        // The only wait of the whole unbinding. The rule removals add none, as their checks find
        // the rules gone at the first look.
        EXPECT_EQ(hatest::g_sleeps, (std::vector<unsigned>{30}));
        EXPECT_FALSE(CibHas("uname=\"nas-b\""));
        EXPECT_TRUE(CibHas("uname=\"nas-a\""));
        // Then every ban rule of the remote goes: eight by id, rule 6 with its name.
        int deletes = 0;
        for (size_t i = round.size(); i < calls.size(); ++i) {
            deletes += calls[i][0] == "cibadmin" && calls[i][1] == "--delete" ? 1 : 0;
        }
        EXPECT_EQ(deletes, 9);
    });
}

TEST(HAUnbindRemote, NeverTheLocalNodeNorAnUnknownAddress)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    // Each case must fail with -1 yet still clear the ban rules. Nine deletes are expected where
    // host1 is nas-b, and eight where it is empty or refused, because rule 6 can't be named
    // without it. The log text is searched as a substring, so a prefix is enough; in "[nas-a]" the
    // bracket right after the name shows that the line feed was cut off.
    const struct {
        const char *name;
        const char *hostnameFile; // nullptr: none
        const char *host1;
        const char *drbd1;
        const char *log;
        int ruleDeletes;
    } cases[] = {
        {"empty remote", nullptr, "", "169.254.1.2", "No remote already", 8},
        {"mistyped address", nullptr, "nas-b", "169.254.1.3", "Invalid remote drbd ip", 9},
        {"name file with a line feed", "nas-a\n", "nas-b", "169.254.1.2",
         "Invalid remote hostname [nas-a]", 9},
        {"injected name", nullptr, "x' or @id!='", "169.254.1.2", "Invalid remote hostname", 8},
    };
    for (const auto &c : cases) {
        // Every case gets its own child and appliance, so a host name file or a changed CIB can't
        // carry over to the next one.
        InNamespace([&] {
            Appliance a;
            a.Setup("nas-a");
            a.Running("nas-a", c.host1);
            // Replaces the configuration that Running has just written, since Running always puts
            // in the same two addresses.
            hatest::Write(kConf, "host0=\"nas-a\"\nhost1=\"" + std::string(c.host1) +
                                     "\"\ndrbd_ip0=\"169.254.1.1\"\ndrbd_ip1=\"" + c.drbd1 +
                                     "\"\n");
            if (c.hostnameFile != nullptr) {
                hatest::Write("/tmp/.ha.hostname.original", c.hostnameFile);
            }
            a.Log();
            EXPECT_EQ(HAUnbindRemote("x"), -1) << c.name;
            EXPECT_NE(a.Log().find(c.log), std::string::npos) << c.name;
            int deletes = 0;
            for (const Words &call : Calls()) {
                // Only cibadmin may appear in the record: no message, fence, clear or node removal
                // may be sent when the remote can't be told for certain.
                EXPECT_EQ(call[0], "cibadmin") << c.name;
                EXPECT_NE(call[0] + " " + call[1], "crm_node -R") << c.name;
                deletes += call[1] == "--delete" ? 1 : 0;
            }
            EXPECT_EQ(deletes, c.ruleDeletes) << c.name;
            // Whatever the remote resolved to, the entry of the local node has to remain.
            EXPECT_TRUE(CibHas("uname=\"nas-a\"")) << c.name;
        });
    }
}

} // namespace
