/*
 * Checks how the HA configuration is read, cached, written and applied to network interfaces.
 * Reads go through a cached copy of the configuration file, which the library's own writes drop or
 * refresh, while a direct edit of the file goes unnoticed as long as the copy stands. The tests
 * use exactly that difference to tell which of the two answered. They write real system paths, so
 * they need root and run their bodies through InNamespace. The interface tests also depend on the
 * marker files that say whether HA is running.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "core/vlibc_szhash.h"
#include "ha/ha_conf.h"
#include "ha/ha_fixture.h"
#include "tests/support/host_needs.h"

namespace {

using hatest::Appliance;
using hatest::InNamespace;
using hatest::kConf;

// Turns a failed read into a text of its own, so that a missing key and a key with an empty value
// can be told apart.
std::string Get(int type, int index = 0)
{
    char szBuf[1024] = {0};
    return HAConfGet(type, index, szBuf, sizeof(szBuf)) == 0 ? szBuf : "<fail>";
}

// Local and remote items are aliases resolved through the host name: direction 0 means the name
// matches host0, and anything else gives 1, with local and remote swapped.
TEST(HAConfGet, HostDirectionByLocalName)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    const struct {
        const char *host;
        const char *local;
        const char *remote;
        const char *localDrbd;
    } cases[] = {
        {"nas-a", "nas-a", "nas-b", "169.254.1.1"},
        {"nas-b", "nas-b", "nas-a", "169.254.1.2"},
        {"zzz", "nas-b", "nas-a", "169.254.1.2"}, // neither: counts as host1
    };
    for (const auto &c : cases) {
        InNamespace([&] {
            Appliance a;
            a.Setup(c.host);
            a.Running();
            EXPECT_EQ(HAConfHostDirection(), strcmp(c.host, "nas-a") == 0 ? 0 : 1) << c.host;
            EXPECT_EQ(Get(HA_CONF_LOCAL_HOST), c.local) << c.host;
            EXPECT_EQ(Get(HA_CONF_REMOTE_HOST), c.remote) << c.host;
            EXPECT_EQ(Get(HA_CONF_LOCAL_DRBD_IP), c.localDrbd) << c.host;
        });
    }
}

// Walks the cached copy through its life: made by the first read, answering while the file changes
// underneath, removed by a batch write, and kept current by a single set.
TEST(HAConfGet, CopyServesCachedItemsUntilTheBatchWrite)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InNamespace([] {
        Appliance a;
        a.Setup();
        hatest::Write(kConf, "host0=\"nas-a\"\ncorosync_key=\"s3cret\"\n");
        EXPECT_FALSE(hatest::Exists(HA_CONF_COPY));
        EXPECT_EQ(Get(HA_CONF_HOST0), "nas-a");
        EXPECT_EQ(hatest::Read(HA_CONF_COPY), "host0=\"nas-a\"\n");
        // Uses lstat so that a symbolic link would be seen as a link and not as the file behind
        // it.
        struct stat st;
        ASSERT_EQ(lstat(HA_CONF_COPY, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));

        // Written behind the library's back: host0 still answers nas-a from the copy, and a later
        // nas-c proves that the copy was gone and the file was read again.
        hatest::Write(kConf, "host0=\"nas-c\"\ncorosync_key=\"other\"\n");
        EXPECT_EQ(Get(HA_CONF_HOST0), "nas-a");
        // The cluster key is read from the file every time and never copied.
        EXPECT_EQ(Get(HA_CONF_COROSYNC_KEY), "other");
        EXPECT_EQ(hatest::Read(HA_CONF_COPY), "host0=\"nas-a\"\n");

        VLIBSzHash *pHash = VLIBCSzHashAlloc(1024);
        ASSERT_EQ(HAConfHashSet(&pHash, HA_CONF_HA_MODEL, "M1", 0), 0);
        ASSERT_EQ(HAConfHashWrite(pHash), 0);
        VLIBCSzHashFree(pHash);
        EXPECT_FALSE(hatest::Exists(HA_CONF_COPY));
        EXPECT_EQ(Get(HA_CONF_HOST0), "nas-c");
        EXPECT_EQ(Get(HA_CONF_HA_MODEL), "M1");

        // A set keeps the copy in step with the file.
        ASSERT_EQ(HAConfSet(HA_CONF_HOST0, 0, "nas-d"), 0);
        EXPECT_EQ(Get(HA_CONF_HOST0), "nas-d");
        EXPECT_NE(hatest::Read(kConf).find("host0=\"nas-d\"\n"), std::string::npos);
    });
}

// Blanks around the key, the equals sign and the closing quote are dropped, those between the
// quotes belong to the value. The copy has to preserve them too, or the second read would differ
// from the first.
TEST(HAConfGet, QuotedBlanksReadTheSameFromFileAndCopy)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InNamespace([] {
        Appliance a;
        a.Setup();
        hatest::Write(kConf, "  ha_model = \"  M 1  \"  \nha_sn=\"\"\n");
        EXPECT_EQ(Get(HA_CONF_HA_MODEL), "  M 1  ");
        EXPECT_EQ(Get(HA_CONF_HA_MODEL), "  M 1  "); // now from the copy
        // An empty value is a successful read, in contrast to the absent key below.
        EXPECT_EQ(Get(HA_CONF_HA_SN), "");
        EXPECT_EQ(Get(HA_CONF_HA_SN), "");
        EXPECT_EQ(Get(HA_CONF_SN0), "<fail>"); // no such key
    });
}

// Covers the one item that may fill its buffer to the last byte without a terminator. Callers with
// 31 bytes have to treat it as a fixed-width field; with 32 bytes it arrives as a normal string.
TEST(HAConfGet, CustomSerialFillsA31ByteBufferUnterminated)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InNamespace([] {
        Appliance a;
        a.Setup();
        const std::string serial(31, 'S');
        hatest::Write(kConf, "ha_sn_custom=\"" + serial + "\"\nha_sn=\"" + serial + "\"\n");
        for (int pass = 0; pass < 2; ++pass) { // the file, then the copy
            // One byte larger than the size passed in, so the last X shows whether anything was
            // written past the end.
            char sz31[32];
            memset(sz31, 'X', sizeof(sz31));
            ASSERT_EQ(HAConfGet(HA_CONF_HA_SN_CUSTOM, 0, sz31, 31), 0);
            EXPECT_EQ(std::string(sz31, 31), serial);
            EXPECT_EQ(sz31[31], 'X');
            char sz32[32];
            memset(sz32, 'X', sizeof(sz32));
            ASSERT_EQ(HAConfGet(HA_CONF_HA_SN_CUSTOM, 0, sz32, 32), 0);
            EXPECT_STREQ(sz32, serial.c_str());
            // Only "ha_sn_custom" is copied unterminated.
            memset(sz31, 'X', sizeof(sz31));
            ASSERT_EQ(HAConfGet(HA_CONF_HA_SN, 0, sz31, 31), 0);
            // The ordinary rule: 31 bytes hold 30 characters and the terminator, and the rest of
            // the serial is cut off.
            EXPECT_EQ(strlen(sz31), 30u);
        }
    });
}

// An indexed item such as ha_ip takes indexes 0 to 11, so 12 and -1 mark both edges. A refused
// read leaves the caller's buffer as it was and does not create the cached copy.
TEST(HAConfGet, RefusedTypesAndIndexesLogAndReadNothing)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    const struct {
        int type;
        int index;
        const char *line;
    } cases[] = {
        {-1, 0, "Failed to map conf type -1 to real conf type"},
        {49, 0, "Failed to map conf type 49 to real conf type"},
        {HA_CONF_HA_IP, 12, "Failed to get the key of conf type 31, idx 12"},
        {HA_CONF_HA_IP, -1, "Failed to get the key of conf type 31, idx -1"},
    };
    InNamespace([&] {
        Appliance a;
        a.Setup();
        hatest::Write(kConf, "ha_ip0=\"10.0.0.1\"\nhost0=\"nas-a\"\n");
        a.Log();
        for (const auto &c : cases) {
            char szBuf[64] = "untouched";
            EXPECT_EQ(HAConfGet(c.type, c.index, szBuf, sizeof(szBuf)), -1) << c.type;
            EXPECT_STREQ(szBuf, "untouched");
            std::string log = a.Log();
            EXPECT_NE(log.find("[HA-ERROR] conf.cc:"), std::string::npos) << log;
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
            // These are the cases refused for their type, where the log also carries the text for
            // EINVAL.
            if (c.index == 0) {
                EXPECT_NE(log.find(strerror(EINVAL)), std::string::npos) << log;
            }
        }
        char szKey[32];
        // For a type out of range both helpers return 0, whereas HAConfGet returns -1, so their
        // results cannot be read by the same convention.
        EXPECT_EQ(HAConfKeyNameGet(-3, 0, szKey), 0);
        int real = 0;
        EXPECT_EQ(HAConfTypeMap(-3, &real), 0);
        EXPECT_FALSE(hatest::Exists(HA_CONF_COPY));
        EXPECT_EQ(Get(HA_CONF_HA_IP, 0), "10.0.0.1");
    });
}

// The file holds one key="value" per line, so a quote, a line feed or a carriage return inside a
// value would break that form. The first value, for instance, would close ha_model early and add a
// runha line of its own.
TEST(HAConfSet, ValuesThatWouldAddLinesAreRefused)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InNamespace([] {
        Appliance a;
        a.Setup();
        const std::string before = "host0=\"nas-a\"\nha_model=\"M1\"\n";
        hatest::Write(kConf, before);
        for (const char *value : {"x\"\nrunha=\"yes", "two\nlines", "q\"uote", "cr\r"}) {
            EXPECT_EQ(HAConfSet(HA_CONF_HA_MODEL, 0, value), -1);
        }
        EXPECT_EQ(hatest::Read(kConf), before);
        VLIBSzHash *pHash = VLIBCSzHashAlloc(1024);
        a.Log();
        // The refusal is logged with the value masked, as a cluster key must not end up in a log
        // even when it is rejected.
        EXPECT_EQ(HAConfHashSet(&pHash, HA_CONF_COROSYNC_KEY, "key\"x", 0), -1);
        std::string log = a.Log();
        EXPECT_NE(log.find("Failed to set hash, key: corosync_key, value: ***"), std::string::npos)
            << log;
        EXPECT_EQ(log.find("key\"x"), std::string::npos) << log;
        EXPECT_EQ(HAConfHashSet(&pHash, HA_CONF_HA_IP, "1", -1), -1);
        EXPECT_EQ(HAConfHashSet(&pHash, -1, "1", 0), -1);
        // The hash takes an index that HAConfGet would refuse; only negative ones are turned away
        // here.
        EXPECT_EQ(HAConfHashSet(&pHash, HA_CONF_HA_IP, "10.0.0.9", 13), 0); // above 11 is kept
        EXPECT_STREQ(VLIBCSzHashGetValue(pHash, "ha_ip13"), "10.0.0.9");
        VLIBCSzHashFree(pHash);
    });
}

TEST(HAConfGet, PlantedCopyIsNeverFollowedOrTrusted)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InNamespace([] {
        Appliance a;
        a.Setup();
        hatest::Write(kConf, "host0=\"nas-a\"\n");
        hatest::Write("/var/victim", "precious\n");
        // The copy's name now leads to a different file. The read has to replace the link with a
        // regular file, not write through it, so the target keeps its text.
        ASSERT_EQ(symlink("/var/victim", HA_CONF_COPY), 0);
        EXPECT_EQ(Get(HA_CONF_HOST0), "nas-a");
        EXPECT_EQ(hatest::Read("/var/victim"), "precious\n");
        struct stat st;
        ASSERT_EQ(lstat(HA_CONF_COPY, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));

        // A copy written by another user is not configuration.
        hatest::Write(HA_CONF_COPY, "host0=\"evil\"\n");
        // Content and owner are both wrong now: the value must come from the configuration file,
        // and the copy must be made anew with owner 0.
        ASSERT_EQ(chown(HA_CONF_COPY, 1000, 1000), 0);
        EXPECT_EQ(Get(HA_CONF_HOST0), "nas-a");
        ASSERT_EQ(lstat(HA_CONF_COPY, &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
    });
}

TEST(HAConfLoad, OnlyPresentKeysChangeTheRecordAndSaveRefreshesReads)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InNamespace([] {
        Appliance a;
        a.Setup();
        hatest::Write(kConf, "host0=\"nas-a\"\n");
        HA_CONF conf;
        // The filler shows which fields were written: host0 is in the file and changes, while
        // host1 and the last ha_if entry keep their z.
        memset(&conf, 'z', sizeof(conf));
        ASSERT_EQ(HAConfLoad(&conf), 0);
        EXPECT_STREQ(conf.host0, "nas-a");
        EXPECT_EQ(conf.host1[0], 'z');
        EXPECT_EQ(conf.ha_if[11][0], 'z');
        hatest::Write(kConf, "");
        // An empty file counts as a failed load, not as a record without changes.
        EXPECT_EQ(HAConfLoad(&conf), -1);

        hatest::Write(kConf, "host0=\"nas-a\"\ncorosync_key=\"k\"\nextra=\"kept\"\n");
        EXPECT_EQ(Get(HA_CONF_HOST0), "nas-a"); // copied
        memset(&conf, 0, sizeof(conf));
        strcpy(conf.host0, "nas-x");
        // Saving passes over this field: the file keeps its old cluster key "k", which the checks
        // below confirm.
        strcpy(conf.corosync_key, "new");
        strcpy(conf.ha_bond_ip[3], "10.1.1.3");
        ASSERT_EQ(HAConfSave(&conf), 0);
        std::string text = hatest::Read(kConf);
        // Position 0 means that existing lines stay in place and in order, with unknown keys such
        // as "extra" kept. Keys the file lacked come after them, empty fields included, as mac1_11
        // shows.
        EXPECT_EQ(text.find("host0=\"nas-x\"\ncorosync_key=\"k\"\nextra=\"kept\"\n"), 0u) << text;
        EXPECT_NE(text.find("ha_bond_ip3=\"10.1.1.3\"\n"), std::string::npos);
        EXPECT_NE(text.find("mac1_11=\"\"\n"), std::string::npos);
        EXPECT_EQ(text.find("corosync_key=\"new\""), std::string::npos);
        EXPECT_EQ(Get(HA_CONF_HOST0), "nas-x");

        strcpy(conf.ha_model, "bad\"value");
        // One bad value fails the whole save before the file changes, so no half-written record
        // can remain.
        EXPECT_EQ(HAConfSave(&conf), -1);
        EXPECT_EQ(hatest::Read(kConf), text);
    });
}

// Without a default file the keys stay and their values become empty. With one, its text replaces
// the file entirely, so ha_sn turns from empty into missing. Both ways the cached copy must not
// answer with old values.
TEST(HAConfReset, DefaultCopiedElseEveryValueEmptied)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InNamespace([] {
        Appliance a;
        a.Setup();
        hatest::Write(kConf, "host0=\"nas-a\"\nha_sn=\"SN1\"\n");
        EXPECT_EQ(Get(HA_CONF_HA_SN), "SN1");
        ASSERT_EQ(HAConfReset(), 0);
        EXPECT_EQ(hatest::Read(kConf), "host0=\"\"\nha_sn=\"\"\n");
        EXPECT_EQ(Get(HA_CONF_HA_SN), "");

        hatest::Write(HA_CONF_DEFAULT_FILE, "host0=\"default\"\n");
        ASSERT_EQ(HAConfReset(), 0);
        EXPECT_EQ(hatest::Read(kConf), "host0=\"default\"\n");
        EXPECT_EQ(Get(HA_CONF_HOST0), "default");
        EXPECT_EQ(Get(HA_CONF_HA_SN), "<fail>");
    });
}

TEST(HAConfIfAddrSet, WritesTheInterfaceItemsThenRestartsTheAddress)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InNamespace([] {
        Appliance a;
        a.Setup();
        a.Running();
        // A value of the caller's own, to show that the change made for IPaddr2 reaches that child
        // alone and is not left behind in this process.
        setenv("OCF_ROOT", "/caller", 1);
        ASSERT_EQ(HAConfIfAddrSet("bond1", "10.0.0.5", "255.255.255.0", 1), 0);
        std::string text = hatest::Read(kConf);
        for (const char *line :
             {"ha_bond_if1=\"bond1\"\n", "ha_bond_ip1=\"10.0.0.5\"\n",
              "ha_bond_netmask1=\"255.255.255.0\"\n", "ha_bond_if_enabled1=\"true\"\n"}) {
            EXPECT_NE(text.find(line), std::string::npos) << line;
        }
        const std::string bin = HA_TARGET_DIR "/usr/bin/";
        // The order matters: the cluster has to stop managing the IP resource before the address
        // goes down, or it could react to the stop as a failure. Management is switched back on
        // after the start, and a query follows each switch.
        std::vector<std::vector<std::string>> expected = {
            {"crm_resource", "--resource", "IP", "--set-parameter", "is-managed", "--meta",
             "--parameter-value", "false"},
            {"cibadmin", "-Ql", "--xpath",
             "//nvpair[@id=\"IP-meta_attributes-is-managed\" and @name=\"is-managed\" and "
             "@value=\"false\"]"},
            {"IPaddr2", "stop"},
            {"IPaddr2", "start"},
            {"crm_resource", "--resource", "IP", "--set-parameter", "is-managed", "--meta",
             "--parameter-value", "true"},
            {"cibadmin", "-Ql", "--xpath",
             "//nvpair[@id=\"IP-meta_attributes-is-managed\" and @name=\"is-managed\" and "
             "@value=\"false\"]"},
        };
        EXPECT_EQ(hatest::Calls(), expected);
        std::string env = hatest::Read("/var/calls.env");
        EXPECT_NE(
            env.find("IPaddr2 PATH=" + std::string(getenv("PATH")) + " OCF_ROOT=" HA_OCF_ROOT "\n"),
            std::string::npos)
            << env;
        EXPECT_NE(
            env.find("crm_resource PATH=" + std::string(getenv("PATH")) + " OCF_ROOT=/caller\n"),
            std::string::npos)
            << env;
        EXPECT_STREQ(getenv("OCF_ROOT"), "/caller");
        EXPECT_TRUE(hatest::g_sleeps.empty());
        EXPECT_FALSE(hatest::Exists(HA_SKIP_HOSTNAME_FLAG));

        // Disabling writes nothing but the enabled flag: the address and mask passed in do not
        // appear in the file.
        hatest::ClearCalls();
        hatest::Write(kConf, "host0=\"nas-a\"\n");
        ASSERT_EQ(HAConfIfAddrSet("bond1", "10.0.0.6", "255.0.0.0", 0), 0);
        EXPECT_EQ(hatest::Read(kConf), "host0=\"nas-a\"\nha_bond_if_enabled1=\"false\"\n");

        // A name that is neither an eth nor a bond interface is refused.
        EXPECT_EQ(HAConfIfAddrSet("wlan0", "1", "2", 1), -1);
        // Swaps the marker files to put HA into the stopped state, in which the call fails even
        // for a valid interface.
        unlink("/tmp/.ha.running");
        hatest::Write("/tmp/.ha.not.running", "");
        a.Log();
        EXPECT_EQ(HAConfIfAddrSet("eth0", "1", "2", 1), -1);
        EXPECT_NE(a.Log().find("ha not runnign"), std::string::npos);
    });
}

// While HA is not running the interface's own address counts and the configured one is ignored.
// While it runs, ha_mac_0 is preferred and the interface is the fallback. Index 0 means ovs_eth0
// here.
TEST(HAConfMacGet, PairMacElseTheInterfaceAddress)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InNamespace([] {
        Appliance a;
        a.Setup();
        ASSERT_EQ(vemotest::Sh("ip link add ovs_eth0 type veth peer name ovs_peer0 && "
                               "ip link set ovs_eth0 address 02:AB:CD:00:11:22"),
                  0);
        hatest::Write("/tmp/.ha.not.running", "");
        hatest::Write(kConf, "ha_mac_0=\"00:11:22:33:44:55\"\n");
        char szMac[32] = {0};
        ASSERT_EQ(HAConfMacGet(0, szMac, sizeof(szMac)), 0);
        // The address was set in upper case and comes back in lower case.
        EXPECT_STREQ(szMac, "02:ab:cd:00:11:22");
        a.Log();
        EXPECT_EQ(HAConfMacGet(1, szMac, sizeof(szMac)), -1);
        EXPECT_NE(a.Log().find("Failed to get original mac: ovs_eth1. No such device"),
                  std::string::npos);

        unlink("/tmp/.ha.not.running");
        hatest::Write("/tmp/.ha.running", "");
        ASSERT_EQ(HAConfMacGet(0, szMac, sizeof(szMac)), 0);
        EXPECT_STREQ(szMac, "00:11:22:33:44:55");
        // No item for the index: the interface's own address.
        hatest::Write(kConf, "");
        // The file was emptied directly, so the copy would still answer with the old ha_mac_0 and
        // hide the fallback.
        unlink(HA_CONF_COPY);
        ASSERT_EQ(HAConfMacGet(0, szMac, sizeof(szMac)), 0);
        EXPECT_STREQ(szMac, "02:ab:cd:00:11:22");
    });
}

TEST(HAConfGetters, InterfaceItemsByKind)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InNamespace([] {
        Appliance a;
        a.Setup();
        a.Running();
        // Appended, so the host entries already in the file stay available to the host name check
        // at the end.
        hatest::AppendFile(kConf, "ha_ip2=\"10.0.0.2\"\nha_netmask2=\"255.0.0.0\"\n"
                                  "ha_if_enabled2=\"true\"\nha_bond_ip0=\"10.9.9.9\"\n"
                                  "ha_bond_netmask0=\"255.255.0.0\"\n"
                                  "ha_bond_if_enabled0=\"yes\"\nha_if_main=\"eth2\"\n");
        char szIp[20];
        char szMask[20];
        int enabled = -1;
        // The name picks the items: the ovs_ prefix is skipped, eth2 leads to ha_ip2 and bond0 to
        // ha_bond_ip0.
        ASSERT_EQ(HAConfIfAddrGet("ovs_eth2", szIp, sizeof(szIp), szMask, sizeof(szMask), &enabled),
                  0);
        EXPECT_STREQ(szIp, "10.0.0.2");
        EXPECT_STREQ(szMask, "255.0.0.0");
        EXPECT_EQ(enabled, 1);
        ASSERT_EQ(HAConfIfAddrGet("bond0", szIp, sizeof(szIp), szMask, sizeof(szMask), &enabled),
                  0);
        EXPECT_STREQ(szIp, "10.9.9.9");
        // Only the word "true" was accepted as enabled above; "yes" reads as 0, and the call still
        // succeeds.
        EXPECT_EQ(enabled, 0);
        char szBuf[64];
        EXPECT_EQ(HAConfIfConfGet(1, "ovs_bond0", szBuf, sizeof(szBuf)), 0);
        EXPECT_STREQ(szBuf, "10.9.9.9");
        // Selector 4 names no interface item and is refused, while 1 above gives the address.
        EXPECT_EQ(HAConfIfConfGet(4, "eth0", szBuf, sizeof(szBuf)), -1);
        EXPECT_EQ(HAConfMainIfGet(szBuf, sizeof(szBuf)), 0);
        EXPECT_STREQ(szBuf, "eth2");
        EXPECT_EQ(HAConfHostnameGet(szBuf, sizeof(szBuf), 0), 0);
        EXPECT_STREQ(szBuf, "nas-b");
        EXPECT_EQ(HAConfHostnameGet(szBuf, 63, 1), -1);
    });
}

} // namespace
