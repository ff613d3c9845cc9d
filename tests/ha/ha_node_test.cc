/*
 * Checks how node names, node states, settings and interface names turn into the answers that the
 * rest of the pair's code asks for. Most tests set up an Appliance inside InNamespace, then write
 * markers, the configuration and the node status file, and compare the results row by row. The
 * rows share one set of files within a namespace, so a test has to rewrite or remove what the row
 * before left behind. The helper test for interface ids, formatting and environment variables
 * needs no such setup.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "core/vlibc_err.h"
#include "ha/ha_conf.h"
#include "ha/ha_fixture.h"
#include "ha/ha_node.h"
#include "ha/vemo_ha.h"
#include "tests/support/host_needs.h"

namespace {

using hatest::Appliance;
using hatest::InNamespace;
using hatest::kConf;

TEST(HANodeStatusGet, StateWordsMapToStatuses)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    const struct {
        const char *state;
        // Each state word adds its own bit: " OFFLINE UNCLEAN" gives 0x08 + 0x02 = 0x0A, and
        // "ONLINE STANDBY" gives 0x04 + 0x10 = 0x14. Words are matched with their case, so
        // "online" adds nothing.
        int bits;
        // ONFAIL outweighs ONLINE and gives an error. STANDBY only turns a known ONLINE or OFFLINE
        // into a warning; alone it stays unknown, as does PENDING.
        int status;
    } cases[] = {
        {"ONLINE", 0x04, HA_NODE_STATUS_ONLINE},
        {" OFFLINE UNCLEAN", 0x0A, HA_NODE_STATUS_OFFLINE},
        {"OFFLINE", 0x08, HA_NODE_STATUS_OFFLINE},
        {"ONLINE STANDBY", 0x14, HA_NODE_STATUS_WARNING_ONLINE},
        {"OFFLINE STANDBY", 0x18, HA_NODE_STATUS_WARNING_OFFLINE},
        {"ONFAIL ONLINE", 0x24, HA_NODE_STATUS_ERROR},
        {"PENDING", 0x40, HA_NODE_STATUS_UNKNOWN},
        {"STANDBY", 0x10, HA_NODE_STATUS_UNKNOWN},
        {"online", 0, HA_NODE_STATUS_UNKNOWN},
    };
    InNamespace([&] {
        Appliance a;
        a.Setup("nas-a");
        a.Running();
        for (const auto &c : cases) {
            // The later line for nas-b wins; a line without ':' is passed over.
            a.NodeStatus(std::string("nas-a:ONLINE\nnas-b:ONFAIL\nnas-b ONLINE\nnas-b:") + c.state +
                         "\n");
            EXPECT_EQ(HANodeCrmStatusRead("nas-b"), c.bits) << c.state;
            EXPECT_EQ(HANodeStatusGet(HA_NODE_REMOTE), c.status) << c.state;
            // This machine is nas-a, host 0, so the remote node and host 1 are both nas-b and must
            // agree.
            EXPECT_EQ(HANodeStatusGet(HA_NODE_HOST1), c.status) << c.state;
            // The local answer stays ONLINE through all rows, which shows that the lines for nas-b
            // do not leak into that of nas-a.
            EXPECT_EQ(HANodeStatusGet(HA_NODE_LOCAL), HA_NODE_STATUS_ONLINE) << c.state;
        }
        // The name is everything before the colon, spaces included. "nas-a " is thus another name
        // than "nas-a": the host's status is unknown, yet a read for the name with the space finds
        // the ONLINE bit.
        a.NodeStatus("nas-a :ONLINE\n");
        EXPECT_EQ(HANodeStatusGet(HA_NODE_HOST0), HA_NODE_STATUS_UNKNOWN);
        EXPECT_EQ(HANodeCrmStatusRead("nas-a "), 0x04);
        EXPECT_EQ(HANodeStatusGet(HA_NODE_UNKNOWN), HA_NODE_STATUS_UNKNOWN);
        EXPECT_EQ(HANodeStatusGet(7), HA_NODE_STATUS_UNKNOWN);
        EXPECT_STREQ(HANodeStatusName(HA_NODE_STATUS_WARNING_OFFLINE), "warning_offline");
        EXPECT_STREQ(HANodeStatusName(8), "unknown");
        EXPECT_STREQ(HANodeStatusName(-1), "unknown");
    });
}

TEST(HANodeStatusGet, AnsweredWithoutTheFileWhenNoPairOrNoName)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InNamespace([] {
        Appliance a;
        a.Setup("nas-a");
        // No status file: any read of it logs its failure.
        hatest::Write("/tmp/.ha.not.running", "");
        a.Log();
        // Without a running pair this side is standalone and the other side is none, both decided
        // before the status file is needed.
        EXPECT_EQ(HANodeStatusGet(HA_NODE_HOST0), HA_NODE_STATUS_STANDALONE);
        EXPECT_EQ(HANodeStatusGet(HA_NODE_LOCAL), HA_NODE_STATUS_STANDALONE);
        EXPECT_EQ(HANodeStatusGet(HA_NODE_HOST1), HA_NODE_STATUS_NONE);
        EXPECT_EQ(HANodeStatusGet(HA_NODE_REMOTE), HA_NODE_STATUS_NONE);
        unlink("/tmp/.ha.not.running");
        // The pair now runs, but host 1 has an empty name. That too is answered as none without a
        // look at the file.
        a.Running("nas-a", "");
        EXPECT_EQ(HANodeStatusGet(HA_NODE_HOST1), HA_NODE_STATUS_NONE);
        // This has to come before the query for host 0. That host has a name, so its query does
        // read the missing file, logs the failure and ends as unknown.
        EXPECT_EQ(a.Log().find("ha_node_status"), std::string::npos);
        EXPECT_EQ(HANodeStatusGet(HA_NODE_HOST0), HA_NODE_STATUS_UNKNOWN);
        EXPECT_NE(a.Log().find("Failed to open /tmp/ha/ha_node_status: No such file"),
                  std::string::npos);
    });
}

TEST(HAGetLocalHostname, NameFilesAsReadThenTheSystemName)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    // The fourth row shows that an empty file under /tmp does not pass the search on to the one
    // under /var/lib/ha: the answer is the system's name, cut from nas-a.example.lan to nas-a.
    const struct {
        const char *tmpFile;  // nullptr: none
        const char *varFile;  // nullptr: none
        const char *name;     // HAGetLocalHostname
        int localStatus;      // HANodeStatusGet(local) with nas-a ONLINE, nas-b OFFLINE
        const char *localLog; // part of the log, "" for none
    } cases[] = {
        {nullptr, nullptr, "nas-a", HA_NODE_STATUS_ONLINE, ""},
        {"nas-b", nullptr, "nas-b", HA_NODE_STATUS_OFFLINE, ""},
        {nullptr, "nas-b", "nas-b", HA_NODE_STATUS_OFFLINE, ""},
        {"", "nas-b", "nas-a", HA_NODE_STATUS_ONLINE, ""},
        // A line feed in the file stays: the name matches neither host.
        {"nas-b\n", nullptr, "nas-b\n", HA_NODE_STATUS_UNKNOWN, "Failed to check node 1"},
    };
    for (const auto &c : cases) {
        InNamespace([&] {
            Appliance a;
            a.Setup("nas-a.example.lan");
            a.Running();
            a.NodeStatus("nas-a:ONLINE\nnas-b:OFFLINE\n");
            if (c.tmpFile != nullptr) {
                hatest::Write("/tmp/.ha.hostname.original", c.tmpFile);
            }
            if (c.varFile != nullptr) {
                hatest::Write("/var/lib/ha/ha.hostname.original", c.varFile);
            }
            char szName[64] = {0};
            EXPECT_EQ(HAGetLocalHostname(szName), 1);
            EXPECT_STREQ(szName, c.name);
            EXPECT_EQ(HALocalHostnameString(), c.name);
            a.Log();
            EXPECT_EQ(HANodeStatusGet(HA_NODE_LOCAL), c.localStatus) << c.name;
            // An empty localLog is found in any string, so only the row with a text asks something
            // of the log.
            EXPECT_NE(a.Log().find(c.localLog), std::string::npos);
            char szPath[64];
            // The path depends on which host is local. A name that matches neither host therefore
            // fails here as well as in the status query.
            int expected = c.localStatus == HA_NODE_STATUS_UNKNOWN ? -1 : 0;
            EXPECT_EQ(HANodeSyncLogPathGet(HA_NODE_LOCAL, 0, szPath, sizeof(szPath)), expected);
        });
    }
    EXPECT_EQ(HAGetLocalHostname(nullptr), -1);
}

TEST(HANodeSyncLogPathGet, PathsByHostAndKind)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    // The machine is nas-b, host 1, so local gives the "right" file and remote the "left" one.
    // Kind 0 selects vemoha and kind 1 vemologset; kind 2 is refused. The vemologset_left path has
    // 36 characters and needs 37 bytes with its NUL, so a size of 20 fails.
    const struct {
        int type;
        int kind;
        int cb;
        int result;
        const char *path;
    } cases[] = {
        {HA_NODE_HOST0, 1, 64, 0, "/var/lib/ha/sync/vemologset_left.log"},
        {HA_NODE_HOST1, 0, 64, 0, "/var/lib/ha/sync/vemoha_right.log"},
        {HA_NODE_LOCAL, 0, 64, 0, "/var/lib/ha/sync/vemoha_right.log"},
        {HA_NODE_REMOTE, 0, 64, 0, "/var/lib/ha/sync/vemoha_left.log"},
        {HA_NODE_HOST0, 1, 20, -1, nullptr},
        {HA_NODE_HOST0, 2, 64, -1, nullptr},
        {HA_NODE_UNKNOWN, 0, 64, -1, nullptr},
    };
    InNamespace([&] {
        Appliance a;
        a.Setup("nas-b");
        a.Running();
        for (const auto &c : cases) {
            char szPath[64] = "untouched";
            EXPECT_EQ(HANodeSyncLogPathGet(c.type, c.kind, szPath, c.cb), c.result) << c.type;
            // Rows that fail carry no path, and the content of the buffer is then left open.
            if (c.path != nullptr) {
                EXPECT_STREQ(szPath, c.path);
            }
        }
        hatest::Write("/tmp/.ha.running", "");
        // The running marker alone is not enough: once the pacemaker pid file is gone the call
        // fails and logs a warning.
        unlink("/var/run/pacemaker.pid");
        char szPath[64];
        a.Log();
        EXPECT_EQ(HANodeSyncLogPathGet(HA_NODE_HOST0, 0, szPath, sizeof(szPath)), -1);
        EXPECT_NE(a.Log().find("[HA-WARN] node.cc:"), std::string::npos);
    });
}

TEST(HANodeHostnameGet, OnlyHostNameWordsReachTheCallers)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    // Accepted names here hold letters, digits and an inner hyphen. Quotes, slashes, backslashes,
    // dots, a leading hyphen and the empty name give 0, so text that could alter a query, a path
    // or an option list does not get through.
    const struct {
        const char *host1;
        int result;
    } cases[] = {
        {"nas-b", 1}, {"NAS2", 1},   {"x' or @id!='", 0}, {"-rf", 0},
        {"nas.b", 0}, {"a/../b", 0}, {"a\\\"b", 0},       {"", 0},
    };
    InNamespace([&] {
        Appliance a;
        a.Setup("nas-a");
        for (const auto &c : cases) {
            a.Running("nas-a", c.host1);
            // The copy goes with each rewrite of the settings, so that no row is answered with the
            // host name of the row before.
            unlink(HA_CONF_COPY);
            char szHost[64];
            EXPECT_EQ(HANodeHostnameGet(HA_NODE_HOST1, szHost, sizeof(szHost)), c.result)
                << c.host1;
            EXPECT_EQ(HANodeHostnameGet(HA_NODE_REMOTE, szHost, sizeof(szHost)), c.result)
                << c.host1;
        }
        char szHost[64];
        // Type 0 is not a host and gives no name. The local name is still found, although the last
        // row left host 1 without one.
        EXPECT_EQ(HANodeHostnameGet(0, szHost, sizeof(szHost)), 0);
        EXPECT_EQ(HANodeHostnameGet(HA_NODE_LOCAL, szHost, sizeof(szHost)), 1);
        EXPECT_STREQ(szHost, "nas-a");
    });
}

TEST(HAUtil, InterfaceIdsFormattingAndEnvironment)
{
    // At most two digits count, so "eth123" gives index 12. "bond" has no digits and fails, but
    // its type is still reported; "ntb_eth3" is taken as eth with index 3.
    const struct {
        const char *name;
        int result;
        int type;
        int index;
    } ifs[] = {
        {"eth0", 0, HA_IF_ETH, 0},
        {"ntb_eth3", 0, HA_IF_ETH, 3},
        {"bond1", 0, HA_IF_BOND, 1},
        {"ovs_eth2", 0, HA_IF_OVS_ETH, 2},
        {"ovs_bond12", 0, HA_IF_OVS_BOND, 12},
        {"eth123", 0, HA_IF_ETH, 12},
        {"bond", -1, HA_IF_BOND, -1},
        {"wlan0", -1, HA_IF_OTHER, -1},
    };
    for (const auto &c : ifs) {
        HA_IF_ID id = {-1, -1};
        EXPECT_EQ(HAIfIdGet(c.name, &id), c.result) << c.name;
        EXPECT_EQ(id.type, c.type) << c.name;
        if (c.result == 0) {
            // The index is compared only after success, since a failed call makes no promise about
            // it here.
            EXPECT_EQ(id.index, c.index) << c.name;
        }
    }
    HA_IF_ID id;
    EXPECT_EQ(HAIfIdGet("wlan0", &id), -1);
    EXPECT_EQ(VLIBCErrGet(), HA_ERR_IF_TYPE);
    EXPECT_EQ(HAIfTypeGet(nullptr), HA_IF_OTHER);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);

    char szBuf[10];
    // Ten characters need 11 bytes. The call reports -1 but leaves the first nine and a NUL, so
    // the cut text is still a valid string. Nine characters fill the buffer exactly and return 9.
    EXPECT_EQ(HASnprintf(szBuf, sizeof(szBuf), "%s", "0123456789"), -1);
    EXPECT_STREQ(szBuf, "012345678");
    EXPECT_EQ(HASnprintf(szBuf, sizeof(szBuf), "%s", "012345678"), 9);
    // HAStringPrintf cuts longer output to 4095 characters without reporting it in its result.
    EXPECT_EQ(HAStringPrintf("%s", std::string(5000, 'x').c_str()).size(), 4095u);

    std::string value = "old";
    unsetenv("HA_TEST_UNSET");
    // An unset variable returns 1 and also clears the old value, so the caller cannot go on with
    // stale text by mistake. An empty name is an error, -1.
    EXPECT_EQ(HAGetEnv("HA_TEST_UNSET", value), 1);
    EXPECT_EQ(value, "");
    setenv("HA_TEST_SET", "v", 1);
    EXPECT_EQ(HAGetEnv("HA_TEST_SET", value), 0);
    EXPECT_EQ(value, "v");
    EXPECT_EQ(HAGetEnv("", value), -1);
}

// The pair's serial, status and interfaces: the questions the upgrade asks.
TEST(HAPairQueries, SerialStatusAndInterfaces)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InNamespace([] {
        Appliance a;
        a.Setup("nas-a");
        // A tmpfs over /proc/sys/kernel allows ordinary files to be created there, which procfs
        // itself would refuse.
        ASSERT_EQ(mount("tmpfs", "/proc/sys/kernel", "tmpfs", 0, nullptr), 0);
        hatest::Write("/proc/sys/kernel/vemo_serial", "KSERIAL0123456789ABC\n");
        hatest::Write("/proc/sys/kernel/vemo_custom_serial", "KCUSTOM\n");
        // A key in the configuration wins even when its value is empty; the kernel's file is used
        // only if the key is absent. That serial has 20 characters, so a size of 20 leaves no room
        // for the NUL: the result is still 0, with an empty string and error 0x0D00. A caller that
        // looks at the result alone would miss this.
        const struct {
            const char *conf;
            int mode;
            int cb;
            int result;
            const char *serial;
            int error;
        } serials[] = {
            {"ha_sn=\"PAIRSN\"\n", 0, 36, 0, "PAIRSN", 0},
            {"ha_sn=\"\"\n", 0, 36, 0, "", 0},
            {"ha_sn_custom=\"PC\"\n", 1, 36, 0, "PC", 0},
            {"", 0, 36, 0, "KSERIAL0123456789ABC", 0},
            {"", 0, 20, 0, "", 0x0D00},
            {"", 2, 36, 0, "KCUSTOM", 0},
        };
        for (const auto &c : serials) {
            hatest::Write(kConf, c.conf);
            unlink(HA_CONF_COPY);
            char szSerial[36];
            // Filling the buffer with 'X' exposes a call that leaves it unwritten or without a
            // terminator.
            memset(szSerial, 'X', sizeof(szSerial));
            EXPECT_EQ(HAGetSN(c.mode, szSerial, c.cb), c.result) << c.conf;
            EXPECT_STREQ(szSerial, c.serial) << c.conf;
            if (c.error != 0) {
                EXPECT_EQ(VLIBCErrGet(), c.error) << c.conf;
            }
        }
        char szSerial[36];
        EXPECT_EQ(HAGetSN(0, szSerial, 0), -1);
        unlink("/proc/sys/kernel/vemo_serial");
        hatest::Write(kConf, "");
        // With neither a key in the configuration nor the kernel's file there is no source left,
        // and the call fails.
        EXPECT_EQ(HAGetSN(0, szSerial, sizeof(szSerial)), -1);

        // The check gives 1 for a pair that is fully or partly online, 0 when there is no second
        // host, and -1 when the pair does not run or a node has failed.
        const struct {
            const char *nodes; // nullptr: the pair does not run
            const char *host1;
            int status;
            int check;
        } pairs[] = {
            {nullptr, "nas-b", HA_CLUSTER_NOT_RUNNING, -1},
            {"nas-a:ONLINE\nnas-b:ONLINE\n", "nas-b", HA_CLUSTER_BOTH_ONLINE, 1},
            {"nas-a:ONLINE\n", "", HA_CLUSTER_ONE_NONE, 0},
            {"nas-a:ONLINE\nnas-b:ONLINE STANDBY\n", "nas-b", HA_CLUSTER_PARTIAL, 1},
            {"nas-a:ONLINE\nnas-b:OFFLINE\n", "nas-b", HA_CLUSTER_PARTIAL, 1},
            {"nas-a:ONFAIL\nnas-b:ONLINE\n", "nas-b", HA_CLUSTER_ERROR, -1},
        };
        for (const auto &c : pairs) {
            // Each row first goes back to "not running"; rows with node lines then swap the
            // markers. Otherwise the state of an earlier row would decide the next one.
            unlink("/tmp/.ha.running");
            unlink(HA_CONF_COPY);
            hatest::Write("/tmp/.ha.not.running", "");
            if (c.nodes != nullptr) {
                unlink("/tmp/.ha.not.running");
                a.Running("nas-a", c.host1);
                a.NodeStatus(c.nodes);
            }
            EXPECT_EQ(HAClusterStatusGet(), c.status) << c.nodes;
            EXPECT_EQ(HAClusterStatusCheck(), c.check) << c.nodes;
        }
        // The markers and node lines of the last row are still there, so the missing corosync pid
        // file alone makes the pair count as not running.
        unlink("/var/run/corosync.pid");
        EXPECT_EQ(HAClusterStatusGet(), HA_CLUSTER_NOT_RUNNING);

        // Only the exact value "true" enables an entry. Index 2 says "false" and index 3 "TRUE",
        // so two interfaces remain: eth0 from index 0 and bond1 from index 1.
        hatest::Write(kConf, "ha_if_enabled0=\"true\"\nha_if0=\"eth0\"\nha_ip0=\"10.0.0.1\"\n"
                             "ha_netmask0=\"255.255.255.0\"\nha_bond_if_enabled1=\"true\"\n"
                             "ha_bond_if1=\"bond1\"\nha_bond_ip1=\"10.0.1.1\"\n"
                             "ha_if_enabled2=\"false\"\nha_if2=\"eth2\"\n"
                             "ha_if_enabled3=\"TRUE\"\n");
        unlink(HA_CONF_COPY);
        HA_NET_IF ifs[HA_NET_IF_COUNT];
        // The array starts full of 'z', so the empty netmask, the zero reserved field and the
        // empty third entry prove that the call clears what it does not fill.
        memset(ifs, 'z', sizeof(ifs));
        a.Log();
        ASSERT_EQ(HANetIfListGet(ifs, HA_NET_IF_COUNT), 2);
        EXPECT_STREQ(ifs[0].szName, "eth0");
        EXPECT_STREQ(ifs[0].szIp, "10.0.0.1");
        EXPECT_STREQ(ifs[0].szNetmask, "255.255.255.0");
        EXPECT_STREQ(ifs[1].szName, "bond1");
        EXPECT_STREQ(ifs[1].szIp, "10.0.1.1");
        EXPECT_STREQ(ifs[1].szNetmask, "");
        EXPECT_EQ(ifs[1].reserved, 0);
        EXPECT_STREQ(ifs[2].szName, "");
        std::string log = a.Log();
        EXPECT_NE(log.find("Failed to get bond if from conf. 0."), std::string::npos);
        EXPECT_NE(log.find("Failed to get if from conf. 1."), std::string::npos);
        // A list shorter than the full count is refused, even if fewer interfaces are enabled.
        EXPECT_EQ(HANetIfListGet(ifs, 11), -1);
        EXPECT_EQ(HANetIfListGet(nullptr, HA_NET_IF_COUNT), -1);

        std::string all;
        for (int i = 0; i < 12; ++i) {
            all += "ha_if_enabled" + std::to_string(i) + "=\"true\"\nha_bond_if_enabled" +
                   std::to_string(i) + "=\"true\"\nha_if" + std::to_string(i) + "=\"eth" +
                   std::to_string(i) + "\"\n";
        }
        hatest::Write(kConf, all);
        unlink(HA_CONF_COPY);
        ASSERT_EQ(HANetIfListGet(ifs, HA_NET_IF_COUNT), 12);
        // Each index gives its plain interface first and then its bond, so entry 10 is eth5 and
        // entry 11 the bond of index 5, which has no name configured. The list is then full, and
        // indexes 6 to 11 are left out.
        EXPECT_STREQ(ifs[10].szName, "eth5");
        EXPECT_STREQ(ifs[11].szName, "");
    });
}

} // namespace
