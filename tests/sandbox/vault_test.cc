// The key vault's re-seal through the real program: `updater -k pre` in an
// installed appliance whose boot partition 2 is an ext2 loop image behind
// "/dev/vemoboot2", with the serial and MAC settings in its kernel folder, a
// fixture shown over /proc/cpuinfo and the real CPUID. The vaults are sealed
// at test time by the independent oracle; only hashes are compared.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fixture/ha_pair_fixture.h"
#include "fixture/sandbox_test.h"
#include "fixture/vault_fixture.h"
#include "sandbox.h"
#include "tests/support/vault_oracle.h"

using sandbox::Appliance;
using sandbox::RunResult;
using vault_fixture::kBoot;
using vault_fixture::kVault;
using vault_fixture::LibraryCopies;
using vault_fixture::OpensWith;
using vault_fixture::Sealed;
using vemotest::VaultFacts;

namespace {

int SemValue()
{
    int id = semget(0x09335808, 1, 0);
    return id < 0 ? 1 : semctl(id, 0, GETVAL); // none yet: free
}

// One appliance with a vault on its boot partition.
struct VaultAppliance {
    Appliance app;
    VaultFacts facts;

    explicit VaultAppliance(const std::string &vault, const std::string &build = "23722")
    {
        app.SetKey("/etc.defaults/VERSION", "buildnumber", build);
        app.SetKernel("vemo_install_flag", "0");
        app.SetKernel("vemo_serial", facts.serial + "\n");
        app.SetKernel("vemo_internal_netif_num", std::to_string(facts.count) + "\n");
        app.SetKernel("vemo_mac_addresses", facts.macs);
        app.SetProcFile("cpuinfo", facts.cpuinfo);
        sandbox::DiskSpec spec;
        spec.fstype = "ext2";
        spec.sizeMiB = 4;
        if (!vault.empty()) {
            spec.files[kVault] = vault;
        }
        app.AddDisk(kBoot, spec);
        for (const std::string &copy : LibraryCopies()) {
            app.WriteFile(copy, "ELF");
        }
    }

    std::string Vault() { return app.ReadDiskFile(kBoot, kVault).value_or(""); }

    int CopiesLeft() const
    {
        int n = 0;
        for (const std::string &copy : LibraryCopies()) {
            n += app.Exists(copy) ? 1 : 0;
        }
        return n;
    }

    // The names that a re-seal gives the vault only while it runs, found
    // beside it.
    std::vector<std::string> NamesLeft()
    {
        std::vector<std::string> left;
        for (const char *suffix : {".new", ".old"}) {
            const std::string name = std::string(kVault) + suffix;
            if (app.ReadDiskFile(kBoot, name)) {
                left.push_back(name);
            }
        }
        return left;
    }

    // The vault's inode, from a mount of the partition outside the run.
    ino_t VaultInode()
    {
        std::string dir = app.MountDisk(kBoot);
        struct stat st = {};
        lstat((dir + kVault).c_str(), &st);
        app.UnmountDisk(kBoot);
        return st.st_ino;
    }
};

class VaultReseal : public sandbox::SandboxTest {};

// The boot lock is free again, its count back at 0, the partition unmounted.
void ExpectLockReleased(VaultAppliance &v, const RunResult &r)
{
    EXPECT_EQ(1, SemValue());
    EXPECT_EQ("0", v.app.Kernel("vemo_install_flag").value_or("?"));
    EXPECT_EQ(nullptr, r.MountAt("/tmp/bootmnt"));
}

enum class Outcome {
    Resealed,  // opens with the current key, same content, copies gone
    Untouched, // same bytes and inode, copies kept
    Kept,      // same bytes and inode, copies gone (an earlier re-seal's leftovers)
};

struct Scenario {
    const char *name;
    const char *seal; // "legacy", "current" or "" (the vault is made by `prepare`)
    std::function<void(VaultAppliance &)> prepare;
    Outcome outcome;
    std::vector<std::pair<int, std::string>> logged; // (priority, message)
    std::string build = "23722";
};

TEST_F(VaultReseal, ScenariosThroughThePreHooks)
{
    const VaultFacts facts;
    const std::string legacy = Sealed(facts, "legacy"), current = Sealed(facts, "current");
    ASSERT_EQ(512u, legacy.size());
    ASSERT_EQ(512u, current.size());
    auto onDisk = [](std::function<void(const std::string &)> change) {
        return [change](VaultAppliance &v) {
            change(v.app.MountDisk(kBoot));
            v.app.UnmountDisk(kBoot);
        };
    };
    auto write = [](const std::string &dir, const std::string &data) {
        ASSERT_TRUE(vemotest::WriteFile(dir + kVault, data, 0400));
    };
    auto cpuinfo = [&](const std::string &from, const std::string &to) {
        return [from, to](VaultAppliance &v) {
            std::string text = v.facts.cpuinfo;
            text.replace(text.find(from), from.size(), to);
            v.app.SetProcFile("cpuinfo", text);
        };
    };
    const std::pair<int, std::string> failLoad = {LOG_ERR, "UpdateVemoPKIVaultKey fail (load)"};
    const Scenario scenarios[] = {
        {"legacy vault re-sealed", "legacy", nullptr, Outcome::Resealed, {}},
        {"current vault kept, the copies a re-seal left removed",
         "current",
         nullptr,
         Outcome::Kept,
         {{LOG_ERR, "new vault, skip update"},
          {LOG_ERR, "remove " + LibraryCopies()[0] + " left by an unfinished vault update"},
          {LOG_ERR, "remove " + LibraryCopies()[7] + " left by an unfinished vault update"}}},
        // A cut after the rename: the old vault's second name (sealed with
        // the legacy key), and a new file of a cut re-seal.
        {"current vault kept, the names a re-seal left beside it removed",
         "current",
         onDisk([&](const std::string &d) {
             ASSERT_TRUE(vemotest::WriteFile(d + kVault + ".old", legacy, 0400));
             ASSERT_TRUE(vemotest::WriteFile(d + kVault + ".new", current.substr(0, 100), 0400));
         }),
         Outcome::Kept,
         {{LOG_ERR, "new vault, skip update"},
          {LOG_ERR, "remove /tmp/bootmnt/Sone.9.old left by an unfinished vault update"},
          {LOG_ERR, "remove /tmp/bootmnt/Sone.9.new left by an unfinished vault update"},
          {LOG_ERR, "remove " + LibraryCopies()[0] + " left by an unfinished vault update"}}},

        {"511 bytes",
         "",
         onDisk([&](const std::string &d) { write(d, legacy.substr(0, 511)); }),
         Outcome::Untouched,
         {{LOG_CRIT, "invalid Vault: st_size"}, failLoad}},
        {"513 bytes",
         "",
         onDisk([&](const std::string &d) { write(d, legacy + "x"); }),
         Outcome::Untouched,
         {{LOG_CRIT, "invalid Vault: st_size"}, failLoad}},
        {"directory",
         "",
         onDisk([](const std::string &d) { mkdir((d + kVault).c_str(), 0700); }),
         Outcome::Untouched,
         {{LOG_CRIT, "invalid Vault: !S_ISREG"}, failLoad}},
        {"no vault",
         "",
         nullptr,
         Outcome::Untouched,
         {{LOG_CRIT, "unable to load the Vault (open), No such file or directory"}, failLoad}},
        {"MAC line of 13 digits",
         "legacy",
         [](VaultAppliance &v) {
             v.app.SetKernel("vemo_mac_addresses", "001132a0b1c20\n001132a0b1c3\n");
         },
         Outcome::Untouched,
         {{LOG_ERR, "fail to get legacy key"}, failLoad}},
        {"interface count 0",
         "legacy",
         [](VaultAppliance &v) { v.app.SetKernel("vemo_internal_netif_num", "0\n"); },
         Outcome::Untouched,
         {{LOG_ERR, "fail to get legacy key"}, failLoad}},
        {"clock lines changed",
         "legacy",
         [&](VaultAppliance &v) {
             cpuinfo("2400.000", "1197.253")(v);
             cpuinfo("4800.00", "2394.50")(v);
         },
         Outcome::Resealed,
         {}},
        {"model name changed",
         "legacy",
         cpuinfo("Test CPU", "Test CPU v2"),
         Outcome::Untouched,
         {{LOG_ERR, "fail to decrypt vault"}, failLoad}},
        {"pair serial on a dual head without the pair",
         "legacy",
         [](VaultAppliance &v) {
             v.app.SetInfo("support_xa", "yes");
             v.app.WriteFile("/tmp/.dualhead", "");
         },
         Outcome::Untouched,
         {{LOG_ERR, "fail to get legacy key"}, failLoad}},
        {"support_xa Yes takes the kernel serial",
         "legacy",
         [](VaultAppliance &v) {
             v.app.SetInfo("support_xa", "Yes");
             v.app.WriteFile("/tmp/.dualhead", "");
         },
         Outcome::Resealed,
         {}},
        {"installed build 23723", "legacy", nullptr, Outcome::Untouched, {}, "23723"},
    };
    for (const Scenario &s : scenarios) {
        SCOPED_TRACE(s.name);
        const std::string sealed = std::string(s.seal) == "legacy"    ? legacy
                                   : std::string(s.seal) == "current" ? current
                                                                      : "";
        VaultAppliance v(sealed, s.build);
        if (s.prepare) {
            s.prepare(v);
        }
        const std::string before = v.Vault();
        const ino_t inode = v.VaultInode();

        RunResult r = v.app.Run({"-k", "pre"});
        EXPECT_EQ(0, r.status) << r.LogText();
        for (const auto &[priority, message] : s.logged) {
            const sandbox::LogLine *line = r.FindLog(message);
            ASSERT_NE(nullptr, line) << message << "\n" << r.LogText();
            EXPECT_EQ(priority, line->priority & 7) << message;
        }
        if (s.outcome == Outcome::Resealed) {
            const std::string after = v.Vault();
            EXPECT_EQ(512u, after.size());
            EXPECT_EQ("current", OpensWith(v.facts, after));
            EXPECT_EQ(0, v.CopiesLeft());
        } else {
            EXPECT_TRUE(before == v.Vault()) << "the vault changed";
            EXPECT_EQ(inode, v.VaultInode());
            EXPECT_EQ(s.outcome == Outcome::Kept ? 0 : 8, v.CopiesLeft());
        }
        if (s.build == "23723") {
            EXPECT_TRUE(r.LogContaining("Vault").empty()) << r.LogText();
        }
        EXPECT_EQ(std::vector<std::string>{}, v.NamesLeft());
        ExpectLockReleased(v, r);
    }
}

struct PairCase {
    const char *name;
    ha_pair_fixture::Pair pair;
    bool sealedForPair; // the legacy vault is of the pair's serial, else of the box's
    bool resealed;
    const char *logged; // nullptr: none expected
};

// With "support_xa" the vault's serial is the pair's "ha_sn" while the pair
// runs, read through the configuration and its copy in /tmp; otherwise the
// box's own kernel serial. A passive node: the peer preparation and the
// page-table-isolation hook leave it alone.
TEST_F(VaultReseal, PairSerialWhileThePairRuns)
{
    VaultFacts box, pair;
    pair.serial = "PAIR0SN98765";
    ASSERT_NE(box.serial, pair.serial);
    const PairCase cases[] = {
        {"running pair", {.active = false}, true, true, nullptr},
        {"running pair, vault of the box's serial",
         {.active = false},
         false,
         false,
         "fail to decrypt vault"},
        {"pair switched off", {.running = false, .active = false}, false, true, nullptr},
        {"pair switched off, vault of the pair's serial",
         {.running = false, .active = false},
         true,
         false,
         "fail to decrypt vault"},
        {"running pair without ha_sn",
         {.active = false, .serial = std::nullopt},
         false,
         true,
         "Failed to get HA serial number from conf."},
        {"running pair with an empty ha_sn",
         {.active = false, .serial = ""},
         true,
         false,
         "fail to get legacy key"},
    };
    for (const PairCase &c : cases) {
        SCOPED_TRACE(c.name);
        const VaultFacts &sealedFor = c.sealedForPair ? pair : box;
        VaultAppliance v(Sealed(sealedFor, "legacy"));
        v.app.SetInfo("support_xa", "yes");
        ha_pair_fixture::MakePair(v.app, c.pair);
        const std::string before = v.Vault();

        RunResult r = v.app.Run({"-k", "pre"});
        EXPECT_EQ(0, r.status) << r.LogText();
        if (c.logged != nullptr) {
            EXPECT_FALSE(r.LogContaining(c.logged).empty()) << r.LogText();
        }
        if (c.resealed) {
            EXPECT_EQ("current", OpensWith(sealedFor, v.Vault()));
            EXPECT_EQ("none", OpensWith(c.sealedForPair ? box : pair, v.Vault()));
            EXPECT_EQ(0, v.CopiesLeft());
        } else {
            EXPECT_TRUE(before == v.Vault()) << "the vault changed";
            EXPECT_EQ(8, v.CopiesLeft());
        }
        // The pair's serial is cached in the copy once read; a node whose pair
        // is off reads no configuration and remembers that it is off.
        const auto copy = v.app.GetKey(ha_pair_fixture::kConfCopy, "ha_sn");
        EXPECT_EQ(c.pair.running ? c.pair.serial : std::nullopt, copy);
        EXPECT_EQ(!c.pair.running, v.app.Exists(ha_pair_fixture::kNotRunning));
        ExpectLockReleased(v, r);
    }
}

// At every flush of a re-seal a process of another user opens none of the
// vault's names: the new vault is written into a file that only root may
// open, and the old vault's second name is a link to the old vault, 0400.
// A file of the partition that every user may read shows that the other
// user reaches the folder.
TEST_F(VaultReseal, NoOtherUserOpensTheVaultAtAnyFlush)
{
    const VaultFacts facts;
    VaultAppliance v("");
    const std::string dir = v.app.MountDisk(kBoot);
    ASSERT_TRUE(vemotest::WriteFile(dir + kVault, Sealed(facts, "legacy"), 0400));
    ASSERT_TRUE(vemotest::WriteFile(dir + "/readable", "x", 0644));
    v.app.UnmountDisk(kBoot);
    const std::string vault = std::string("/tmp/bootmnt") + kVault;
    const std::vector<std::string> names = {"/tmp/bootmnt/readable", vault, vault + ".new",
                                            vault + ".old"};
    sandbox::RunOptions probe;
    probe.othersOpenAtFlush = names;

    RunResult r = v.app.Run({"-k", "pre"}, probe);
    EXPECT_EQ(0, r.status) << r.LogText();
    EXPECT_EQ("current", OpensWith(facts, v.Vault()));
    ASSERT_FALSE(r.othersAtFlush.empty());
    std::string there(names.size(), '-'); // 'r': there and refused at some flush
    for (size_t flush = 0; flush < r.othersAtFlush.size(); flush++) {
        SCOPED_TRACE("flush " + std::to_string(flush + 1) + ": " + r.othersAtFlush[flush]);
        const std::string &found = r.othersAtFlush[flush];
        ASSERT_EQ(names.size(), found.size());
        EXPECT_EQ('o', found[0]) << "the other user reaches no file of the partition";
        for (size_t i = 1; i < names.size(); i++) {
            EXPECT_NE('o', found[i]) << names[i] << " opened by another user";
            there[i] = found[i] == 'r' ? 'r' : there[i];
        }
    }
    EXPECT_EQ("-rrr", there) << "a name of the vault at no flush";
}

// A re-seal killed at any moment leaves a vault that one of the two keys
// opens, and the next run completes it.
TEST_F(VaultReseal, KilledReSealLeavesAWholeVault)
{
    const VaultFacts facts;
    const std::string legacy = Sealed(facts, "legacy");
    ASSERT_EQ(512u, legacy.size());
    VaultAppliance v(legacy);
    for (int delayUs = 0; delayUs <= 40000; delayUs += 2000) {
        SCOPED_TRACE(delayUs);
        sandbox::Process p = v.app.Start({"-k", "pre"});
        struct timespec ts = {0, delayUs * 1000L};
        nanosleep(&ts, nullptr);
        p.Kill(SIGKILL);
        p.Wait();
        const std::string key = OpensWith(facts, v.Vault());
        EXPECT_TRUE(key == "legacy" || key == "current") << key;
        // A killed holder's semaphore comes back through its undo.
        EXPECT_EQ(1, SemValue());
        if (key == "current") {
            std::string dir = v.app.MountDisk(kBoot);
            ASSERT_TRUE(vemotest::WriteFile(dir + kVault, legacy));
            v.app.UnmountDisk(kBoot);
        }
    }
    v.app.SetKernel("vemo_install_flag", "0");
    RunResult r = v.app.Run({"-k", "pre"});
    EXPECT_EQ(0, r.status) << r.LogText();
    EXPECT_EQ("current", OpensWith(facts, v.Vault()));
    EXPECT_EQ(0, v.CopiesLeft());
    ExpectLockReleased(v, r);
}

// A FIFO in the vault's place, a local user's, never holds the run in its
// open with the boot lock taken and "/tmp/bootmnt" mounted.
TEST_F(VaultReseal, FifoInTheVaultsPlaceNeverHoldsTheBootLock)
{
    VaultAppliance v("");
    const std::string dir = v.app.MountDisk(kBoot);
    ASSERT_EQ(0, mkfifo((dir + kVault).c_str(), 0666));
    ASSERT_EQ(0, chown((dir + kVault).c_str(), 1000, 1000));
    v.app.UnmountDisk(kBoot);

    std::optional<RunResult> r = v.app.RunWithin({"-k", "pre"}, std::chrono::minutes(2));
    ASSERT_TRUE(r.has_value()) << "the run hung";
    EXPECT_EQ(0, r->status) << r->LogText();
    const sandbox::LogLine *line = r->FindLog("invalid Vault: !S_ISREG");
    ASSERT_NE(nullptr, line) << r->LogText();
    EXPECT_EQ(LOG_CRIT, line->priority & 7);
    EXPECT_TRUE(r->Logged("UpdateVemoPKIVaultKey fail (load)")) << r->LogText();
    EXPECT_EQ(8, v.CopiesLeft());
    ExpectLockReleased(v, *r);
}

// A re-seal killed after its new vault is in place but before the old
// library copies go: the next run finds a current vault and removes them.
TEST_F(VaultReseal, KilledBeforeTheCopiesGoTheNextRunRemovesThem)
{
    const VaultFacts facts;
    const std::string legacy = Sealed(facts, "legacy");
    VaultAppliance v(legacy);
    sandbox::RunOptions killed;
    killed.killAtUnlinkPath = LibraryCopies()[0];
    RunResult k = v.app.Run({"-k", "pre"}, killed);
    EXPECT_EQ(SIGKILL, k.signal) << k.LogText();
    // The program's own re-seal is in place (the next run takes it as
    // current); the copies are all there.
    const std::string resealed = v.Vault();
    EXPECT_EQ(512u, resealed.size());
    EXPECT_FALSE(resealed == legacy) << "not re-sealed before the kill";
    EXPECT_EQ(8, v.CopiesLeft());
    EXPECT_EQ(1, SemValue());

    v.app.SetKernel("vemo_install_flag", "0"); // a kill leaves the flag raised
    RunResult r = v.app.Run({"-k", "pre"});
    EXPECT_EQ(0, r.status) << r.LogText();
    EXPECT_TRUE(r.Logged("new vault, skip update")) << r.LogText();
    for (const std::string &copy : LibraryCopies()) {
        EXPECT_TRUE(r.Logged("remove " + copy + " left by an unfinished vault update")) << copy;
    }
    EXPECT_TRUE(resealed == v.Vault()) << "the vault changed";
    EXPECT_EQ(0, v.CopiesLeft());
    ExpectLockReleased(v, r);
}

} // namespace
