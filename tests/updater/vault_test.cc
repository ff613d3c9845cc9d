// The key vault's derivations and file operations against the independent
// oracle, in a fake root: a tmpfs over /proc/sys/kernel with the appliance's
// serial and MAC settings, a fixture bound over /proc/cpuinfo, the settings
// file, and the real CPUID. Only digests and hashes are compared; no key is
// printed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sodium.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "tests/support/files.h"
#include "tests/support/host_needs.h"
#include "tests/support/isolation.h"
#include "tests/support/vault_oracle.h"
#include "tests/updater/log_capture.h"
#include "updater/updater_vault.h"

using vemotest::FromHex;
using vemotest::ToHex;
using vemotest::VaultFacts;
using vemotest::VaultOracle;
using vemotest::WriteFile;

namespace {

// How the appliance of one case differs from the facts.
struct Changes {
    const char *xa = nullptr;       // "support_xa" value, nullptr for none
    const char *netifNum = nullptr; // overrides the count's file text
    bool noSerial = false;          // no "vemo_serial"
    bool pairRunning = false;       // "/tmp/.ha.running" and the pair's serial
    // SupportXaChoosesTheSerial builds its expected digest from the literal "PAIRSN", so a change
    // of this default must be made there too. The tables set these fields with designated
    // initializers, which must follow the order of declaration.
    std::string pairSerial = "PAIRSN";
    // With support_xa "yes" and no running pair, this leaves the appliance without a serial, and
    // both keys must fail.
    bool dualHead = false;
};

// Builds the appliance inside the fake root. The ASSERT macros return from this function alone, so
// the caller has to look for a fatal failure before it goes on. The order matters where a mount
// hides or needs a file: the tmpfs comes before the settings written into it, and the cpuinfo
// fixture before its bind.
void Appliance(const VaultFacts &facts, const Changes &setup)
{
    // sodium_init gives 1 when the library is already set up, for instance before the fork, so 0
    // and 1 both pass and a negative result fails.
    ASSERT_EQ(0, sodium_init() < 0 ? -1 : 0);
    ASSERT_EQ(0, mkdir("/etc.defaults", 0755));
    std::string conf = "support_ha=\"no\"\n";
    if (setup.xa != nullptr) {
        conf += std::string("support_xa=\"") + setup.xa + "\"\n";
    }
    ASSERT_TRUE(WriteFile("/etc.defaults/vemoinfo.conf", conf));
    // New files cannot be created in the kernel's own directory, so a tmpfs covers it first. A
    // file written there earlier would be hidden by the mount.
    ASSERT_EQ(0, mount("tmpfs", "/proc/sys/kernel", "tmpfs", 0, "size=1m"));
    // Leaving the file out is another case than an empty serial, which still writes a file holding
    // a lone newline.
    if (!setup.noSerial) {
        ASSERT_TRUE(WriteFile("/proc/sys/kernel/vemo_serial", facts.serial + "\n"));
    }
    // The override is written as it stands and must bring its own newline, while the default adds
    // one to the number: a count of 2 becomes "2\n".
    std::string count =
        setup.netifNum != nullptr ? setup.netifNum : std::to_string(facts.count) + "\n";
    ASSERT_TRUE(WriteFile(VEMO_PKI_VAULT_NETIF_NUM, count));
    ASSERT_TRUE(WriteFile(VEMO_PKI_VAULT_MAC_ADDRESSES, facts.macs));
    ASSERT_TRUE(WriteFile("/tmp/cpuinfo", facts.cpuinfo));
    // A bind mount of one file over another needs both to exist, so the fixture is written to /tmp
    // first. Readers of /proc/cpuinfo then get the fixture's text.
    ASSERT_EQ(0, mount("/tmp/cpuinfo", "/proc/cpuinfo", nullptr, MS_BIND, nullptr));
    // Exactly one of the two pair markers is written, so the state of the pair is stated in each
    // case and not left to be inferred from an absent file.
    if (setup.pairRunning) {
        ASSERT_TRUE(WriteFile("/tmp/.ha.running", ""));
        ASSERT_TRUE(WriteFile("/tmp/.ha.conf", "ha_sn=\"" + setup.pairSerial + "\"\n"));
    } else {
        ASSERT_TRUE(WriteFile("/tmp/.ha.not.running", ""));
    }
    ASSERT_TRUE(WriteFile(setup.dualHead ? "/tmp/.dualhead" : "/tmp/.not.dualhead", ""));
}

// Runs the body in an isolated child with the appliance in place and returns whether the child
// passed. Variables changed by the body stay in the child; a test that needs a result in the
// parent has to send it, as the re-sealing test does through a pipe.
bool InAppliance(const VaultFacts &facts, const Changes &setup, const std::function<void()> &body)
{
    return vemotest::PassesIsolated({.fakeRoot = true}, [&] {
        Appliance(facts, setup);
        // A failed ASSERT in Appliance does not stop this lambda. Without the check the body would
        // run on a half-built appliance and bury the first failure under later ones.
        if (!::testing::Test::HasFatalFailure()) {
            body();
        }
    });
}

using Digest = bool (*)(unsigned char *, size_t);

// Turns a digest call into text that can be compared. The buffer limits n to 64, so the refusal of
// 65 is tested with a larger buffer of its own. "failed" holds letters that are no hexadecimal
// digits and cannot equal a digest.
std::string Of(Digest digest, size_t n)
{
    unsigned char out[64];
    return digest(out, n) ? ToHex(out, n) : "failed";
}

// The same for the two key functions, which take no length: the buffer must have the full key
// size.
std::string Key(bool (*key)(unsigned char *))
{
    unsigned char out[VEMO_PKI_VAULT_KEY_SIZE];
    return key(out) ? ToHex(out, sizeof(out)) : "failed";
}

// Compares without printing the values.
void ExpectSame(const std::string &expected, const std::string &actual, const char *what)
{
    // The oracle's answers are read with the map's operator[], which yields an empty string for an
    // absent name. The check for empty makes such a gap a failure instead of a match. EXPECT_EQ
    // would print both values, hence the single boolean.
    EXPECT_TRUE(!expected.empty() && expected == actual) << what << " differs from the oracle";
}

// The flags line has 9008 characters before its newline: 8 for the label, tabs and colon, then
// 9000 times x. A reader that works in pieces must still find where the next line starts, or it
// would hash the clock line that has to be left out.
VaultFacts LongFlagsFacts()
{
    VaultFacts f;
    // A "flags" line longer than any line buffer, then an excluded line.
    f.cpuinfo = "processor\t: 0\nmodel name\t: Test CPU\nflags\t\t:" + std::string(9000, 'x') +
                "\ncpu MHz\t\t: 1200.000\nbogomips\t: 4800.00\n\n";
    return f;
}

// In the appliance: the oracle at its own paths, and a file at the kernel's
// cpuid device that names another processor than the CPUID instruction does,
// as the device of some virtual machines answers.
void OracleWithOtherCpuidDevice(const std::string &oracle, const std::string &cpuid)
{
    for (const auto &[path, text] :
         {std::pair{VEMO_VAULT_ORACLE, oracle}, {VEMO_VAULT_CPUID, cpuid}}) {
        // The fake root need not have these directories, so they are made before the copies. Mode
        // 0755 lets the copied programs be executed.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        ASSERT_TRUE(WriteFile(path, text, 0755));
    }
    ASSERT_EQ(0, mkdir("/dev/cpu", 0755));
    ASSERT_EQ(0, mkdir("/dev/cpu/0", 0755));
    // A regular file stands in for the device. Its offsets are byte positions, whereas the real
    // device takes the offset as the CPUID leaf number.
    int fd = open("/dev/cpu/0/cpuid", O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const unsigned char leaf1[16] = {0x21, 0x0f, 0xb0, 0x00};
    char brand[48] = "Planted Device CPU";
    // Leaf 1 is one block of 16 bytes at offset 1. The brand text takes three leaves of 16 bytes,
    // written as one run of 48 from 0x80000002. These checks are EXPECT and not ASSERT so that the
    // descriptor is closed even after a short write.
    EXPECT_EQ(16, pwrite(fd, leaf1, sizeof(leaf1), 1));
    EXPECT_EQ(48, pwrite(fd, brand, sizeof(brand), 0x80000002));
    close(fd);
}

// Each case gives the same facts to the oracle and to the appliance, then compares the four
// digests and both keys. A difference in a digest as well as a key shows which input of the
// derivation went wrong.
TEST(VaultDerive, DigestsAndKeysMatchTheOracle)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    VaultFacts one;
    // The count is 1 while the list has two lines, so the second line must have no part in the
    // digest.
    one.count = 1;
    one.macs = "a0b1c2d3e4f5\nffffffffffff\n";
    VaultFacts longSerial;
    // With its terminator this serial takes 36 bytes, the buffer size the serial number tests use
    // for whole serials.
    longSerial.serial = std::string(35, 'S');
    const struct {
        const char *name;
        VaultFacts facts;
        bool otherCpuidDevice = false; // the oracle asked in the appliance
    } cases[] = {
        {"two interfaces", VaultFacts{}},
        {"first of two lines", one},
        {"35-character serial", longSerial},
        {"long flags line", LongFlagsFacts()},
        {"cpuid device naming another processor", VaultFacts{}, true},
    };
    // Both programs are read here, outside the fake root, because their paths lead elsewhere once
    // the child has changed its root. An empty read stops the test before an empty program could
    // be planted.
    const std::string oracle = vemotest::ReadFile(VEMO_VAULT_ORACLE);
    const std::string cpuid = vemotest::ReadFile(VEMO_VAULT_CPUID);
    ASSERT_FALSE(oracle.empty() || cpuid.empty());
    for (const auto &c : cases) {
        // Named copies: the lambda below cannot capture structured bindings.
        const VaultFacts &facts = c.facts;
        const bool otherCpuidDevice = c.otherCpuidDevice;
        SCOPED_TRACE(c.name);
        // Filled in the parent for the plain cases and in the child for the device case. The
        // child's own copy is enough there, since the comparisons also run in the child.
        std::map<std::string, std::string> o;
        if (!otherCpuidDevice) {
            o = VaultOracle("digests", facts);
            ASSERT_FALSE(o.empty());
        }
        EXPECT_TRUE(InAppliance(facts, {}, [&] {
            // This case has to ask the oracle inside the appliance, after the planting, so that
            // both sides work with the other processor's device file in view.
            if (otherCpuidDevice) {
                OracleWithOtherCpuidDevice(oracle, cpuid);
                o = VaultOracle("digests", facts);
                ASSERT_FALSE(o.empty());
            }
            ExpectSame(o["serial16"], Of(VEMOPKIVaultSerialDigest, 16), "serial digest 16");
            ExpectSame(o["serial24"], Of(VEMOPKIVaultSerialDigest, 24), "serial digest 24");
            ExpectSame(o["mac16"], Of(VEMOPKIVaultMacDigest, 16), "MAC-list digest");
            ExpectSame(o["cpu16"], Of(VEMOPKIVaultCpuDigest, 16), "CPU digest");
            ExpectSame(o["legacy16"], Of(VEMOPKIVaultLegacyCpuDigest, 16), "legacy CPU digest");
            ExpectSame(o["key"], Key(VEMOPKIVaultKeyCurrent), "current key");
            ExpectSame(o["legacy_key"], Key(VEMOPKIVaultKeyLegacy), "legacy key");
        }));
    }
}

// The accepted lengths run from 16 to 64 for all four digests. The test takes both ends and the
// first length beyond each: 15 and 65 fail, 16 and 64 succeed.
TEST(VaultDerive, DigestLengthsOutsideTheRangeAreRefused)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    EXPECT_TRUE(InAppliance({}, {}, [] {
        for (Digest d : {VEMOPKIVaultSerialDigest, VEMOPKIVaultMacDigest, VEMOPKIVaultCpuDigest,
                         VEMOPKIVaultLegacyCpuDigest}) {
            EXPECT_EQ("failed", Of(d, 15));
            EXPECT_NE("failed", Of(d, 16));
            EXPECT_NE("failed", Of(d, 64));
            // Larger than the 65 bytes asked for, so a digest that wrongly accepted the length
            // would fail the test without writing past the buffer.
            unsigned char out[80];
            EXPECT_FALSE(d(out, 65));
        }
    }));
}

// An identity that cannot be read in full must give no key at all. Both keys are asked in each
// case, so neither derivation may fall back on a partial list or an empty serial.
TEST(VaultDerive, BadIdentityFailsBothKeys)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    auto macs = [](const char *text) {
        VaultFacts f;
        f.macs = text;
        return f;
    };
    const VaultFacts plain;
    // Each row spoils one part of the identity. The default list has two MAC lines, so a count of
    // 3 asks for a line that is not there, and 65536 is one more than 16 bits can hold. The last
    // two rows need support_xa "yes", since any other value takes the kernel's serial.
    const struct {
        const char *name;
        VaultFacts facts;
        Changes setup;
    } cases[] = {
        {"MAC line of 11 digits", macs("001132a0b1c\n001132a0b1c3\n"), {}},
        {"MAC line of 13 digits", macs("001132a0b1c2\n001132a0b1c30\n"), {}},
        {"MAC line not hexadecimal", macs("001132a0b1c2\n0011-2a0b1c3\n"), {}},
        {"last MAC line without newline", macs("001132a0b1c2\n001132a0b1c3"), {}},
        {"count 0", plain, {.netifNum = "0\n"}},
        {"count 65536", plain, {.netifNum = "65536\n"}},
        {"count text", plain, {.netifNum = "two\n"}},
        {"count negative", plain, {.netifNum = "-1\n"}},
        {"count beyond the lines", plain, {.netifNum = "3\n"}},
        {"no serial file", plain, {.noSerial = true}},
        {"empty serial",
         [] {
             VaultFacts f;
             // The serial file still exists and holds a newline alone, unlike the row before it.
             f.serial = "";
             return f;
         }(),
         {}},
        {"dual head without the pair", plain, {.xa = "yes", .dualHead = true}},
        {"empty pair serial", plain, {.xa = "yes", .pairRunning = true, .pairSerial = ""}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(InAppliance(c.facts, c.setup, [] {
            unsigned char key[VEMO_PKI_VAULT_KEY_SIZE];
            EXPECT_FALSE(VEMOPKIVaultKeyCurrent(key));
            EXPECT_FALSE(VEMOPKIVaultKeyLegacy(key));
        }));
    }
}

// Only the exact text "yes" selects the pair's serial. Another case, a trailing blank or an absent
// setting leaves the kernel's serial in use, although the pair is running in every row.
TEST(VaultDerive, SupportXaChoosesTheSerial)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    VaultFacts pair;
    pair.serial = "PAIRSN";
    // The two sets of facts differ in the serial alone, so these digests tell which serial was
    // used. The assertion below keeps an oracle without an answer from supplying empty
    // expectations.
    const std::string kernel16 = VaultOracle("digests", VaultFacts{})["serial16"];
    const std::string pair16 = VaultOracle("digests", pair)["serial16"];
    ASSERT_FALSE(kernel16.empty() || pair16.empty());
    const struct {
        const char *xa;
        // A reference into the two strings above, which outlive the table. A temporary must not be
        // put here.
        const std::string &expected;
    } cases[] = {{"yes", pair16}, {"Yes", kernel16}, {"yes ", kernel16}, {nullptr, kernel16}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.xa != nullptr ? c.xa : "(absent)");
        EXPECT_TRUE(InAppliance({}, {.xa = c.xa, .pairRunning = true}, [&] {
            ExpectSame(c.expected, Of(VEMOPKIVaultSerialDigest, 16), "serial digest");
        }));
    }
}

TEST(VaultDerive, LegacyDigestIgnoresOnlyClockLines)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    const VaultFacts base;
    // Replaces the first occurrence in the default cpuinfo text. If that text no longer holds the
    // words, find gives npos and replace throws, so the rows below and the default facts have to
    // change together.
    auto edited = [&](const std::string &from, const std::string &to) {
        VaultFacts f = base;
        f.cpuinfo.replace(f.cpuinfo.find(from), from.size(), to);
        return f;
    };
    // The oracle is asked about the unedited facts alone. Changed clock figures must still give
    // this digest, while another model name or a dropped flag must not.
    const std::string expected = VaultOracle("digests", base)["legacy16"];
    ASSERT_FALSE(expected.empty());
    const struct {
        VaultFacts facts;
        bool same;
    } cases[] = {
        {edited("2400.000", "800.000"), true},
        {edited("4800.00", "1600.00"), true},
        {edited("Test CPU", "Other CPU"), false},
        {edited("fpu vme", "fpu"), false},
    };
    for (const auto &c : cases) {
        EXPECT_TRUE(InAppliance(c.facts, {}, [&] {
            // The comparison is reduced to a boolean, which keeps the digests out of the failure
            // message.
            EXPECT_EQ(c.same, Of(VEMOPKIVaultLegacyCpuDigest, 16) == expected);
        }));
    }
}

} // namespace

namespace {

std::string Sha256(const unsigned char *p, size_t n)
{
    unsigned char h[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(h, p, n);
    return ToHex(h, sizeof(h));
}

// A fixed content in which each turn adds two digits, that is one byte. The first three turns give
// 0f, 7c and e9, and the pattern repeats after 16 bytes. Every call returns the same text, so the
// sealed vault and the expected hash agree without sharing a variable.
std::string ContentHex()
{
    std::string s;
    for (int i = 0; i < VEMO_PKI_VAULT_CONTENT_SIZE; i++) {
        s += "0123456789abcdef"[(i * 7) % 16];
        s += "fedcba9876543210"[(i * 3) % 16];
    }
    return s;
}

// The lines logged since the last call, each "priority text".
std::string Logged()
{
    std::string s;
    for (const CapturedLogLine &l : LogCaptureLines()) {
        s += std::to_string(l.priority) + " " + l.text + "\n";
    }
    // Clearing here lets a later empty result prove that the calls in between logged nothing.
    LogCaptureClear();
    return s;
}

// The oracle's vault of the default facts under one key.
std::string OracleVault(const char *key)
{
    // An oracle that fails gives no "vault" entry and hence an empty text. The callers catch that
    // by asserting 512 bytes.
    return FromHex(VaultOracle("seal", {}, {{"key", key}, {"content", ContentHex()}})["vault"]);
}

TEST(VaultFile, OpensReSealsAndKeepsTheMode)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    const std::string current = OracleVault("current"), legacy = OracleVault("legacy");
    ASSERT_EQ(512u, current.size());
    ASSERT_EQ(512u, legacy.size());
    // The loads are checked by the content's hash, so a mismatch prints two hashes and not the
    // content.
    const std::string contentSha = [] {
        std::string c = FromHex(ContentHex());
        return Sha256(reinterpret_cast<const unsigned char *>(c.data()), c.size());
    }();
    // Made before the child starts, so that it inherits the write end. The vault's 512 bytes fit
    // in the pipe's buffer, and the child can finish although the parent reads only afterwards.
    int toParent[2];
    ASSERT_EQ(0, pipe(toParent));
    EXPECT_TRUE(InAppliance({}, {}, [&] {
        LogCaptureClear();
        ASSERT_EQ(0, mkdir("/tmp/bootmnt", 0755));
        unsigned char content[VEMO_PKI_VAULT_CONTENT_SIZE];

        ASSERT_TRUE(WriteFile(VEMO_PKI_VAULT_FILE, current, 0400));
        EXPECT_TRUE(VEMOPKIVaultExists());
        EXPECT_TRUE(VEMOPKIVaultIsSealedCurrent());
        ASSERT_TRUE(VEMOPKIVaultLoad(content, sizeof(content)));
        EXPECT_EQ(contentSha, Sha256(content, sizeof(content)));
        // A current vault does not open with the legacy key. That attempt accounts for the one log
        // line expected below; the wrong buffer size on the next line is refused silently.
        EXPECT_FALSE(VEMOPKIVaultLoadLegacy(content, sizeof(content)));
        EXPECT_FALSE(VEMOPKIVaultLoad(content, sizeof(content) - 1));
        EXPECT_EQ("3 fail to decrypt vault\n", Logged());

        ASSERT_TRUE(WriteFile(VEMO_PKI_VAULT_FILE, legacy));
        // A mode other than the 0400 of a new vault, so the later check can tell a kept mode from
        // a default one.
        ASSERT_EQ(0, chmod(VEMO_PKI_VAULT_FILE, 0600));
        EXPECT_FALSE(VEMOPKIVaultIsSealedCurrent());
        ASSERT_TRUE(VEMOPKIVaultLoadLegacy(content, sizeof(content)));
        // The content just read with the legacy key is sealed again under the current one, which
        // is the way an old vault is converted. The load has to come first, since it fills the
        // buffer that is flushed.
        ASSERT_TRUE(VEMOPKIVaultFlush(content, sizeof(content)));
        EXPECT_FALSE(VEMOPKIVaultFlush(content, sizeof(content) + 1));
        EXPECT_EQ("", Logged());
        std::string written = vemotest::ReadFile(VEMO_PKI_VAULT_FILE);
        // Sent now because the file is unlinked further down. The parent lets the oracle judge the
        // bytes, independently of the code that wrote them.
        EXPECT_EQ(written.size(),
                  static_cast<size_t>(write(toParent[1], written.data(), written.size())));
        struct stat st;
        ASSERT_EQ(0, stat(VEMO_PKI_VAULT_FILE, &st));
        EXPECT_EQ(0600u, st.st_mode & 07777);
        // Nothing is left beside it.
        EXPECT_EQ(1, vemotest::Sh("test $(ls -A /tmp/bootmnt | wc -l) = 1") == 0 ? 1 : 0);

        // A vault made anew is the owner's to read only.
        ASSERT_EQ(0, unlink(VEMO_PKI_VAULT_FILE));
        EXPECT_FALSE(VEMOPKIVaultExists());
        // With the old file gone there is no mode to keep, and the new vault must get 0400.
        ASSERT_TRUE(VEMOPKIVaultFlush(content, sizeof(content)));
        ASSERT_EQ(0, stat(VEMO_PKI_VAULT_FILE, &st));
        EXPECT_EQ(0400u, st.st_mode & 07777);
        EXPECT_TRUE(VEMOPKIVaultIsSealedCurrent());
    }));
    // The re-sealed vault opens with the oracle's current key.
    close(toParent[1]);
    // The read ends when no write end is open any more. The child's went with its exit and the
    // parent's is closed just above; without that close this would wait forever.
    std::string written = vemotest::ReadAll(toParent[0]);
    close(toParent[0]);
    auto opened =
        VaultOracle("open", {},
                    {{"vault", ToHex(reinterpret_cast<const unsigned char *>(written.data()),
                                     written.size())}});
    // The oracle reports which key opened the vault, so a flush that had kept the legacy key would
    // show here even with the right content.
    EXPECT_EQ("current", opened["key"]);
    EXPECT_EQ(contentSha, opened["sha256"]);
}

// Covers files that are no vault by size or by kind. Loading must fail with one exact log line
// under either key, while the question whether the vault is sealed with the current key answers
// false and logs nothing.
TEST(VaultFile, BadVaultsAreRefused)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    const std::string current = OracleVault("current");
    ASSERT_EQ(512u, current.size());
    const struct {
        const char *name;
        // Called in the child once /tmp/bootmnt exists, so that the bad file lands in the fake
        // root.
        std::function<void()> make;
        const char *log;
    } cases[] = {
        {"511 bytes", [&] { WriteFile(VEMO_PKI_VAULT_FILE, current.substr(0, 511)); },
         "2 invalid Vault: st_size\n"},
        {"513 bytes", [&] { WriteFile(VEMO_PKI_VAULT_FILE, current + "x"); },
         "2 invalid Vault: st_size\n"},
        {"directory", [] { mkdir(VEMO_PKI_VAULT_FILE, 0755); }, "2 invalid Vault: !S_ISREG\n"},
        {"symlink",
         [&] {
             // The target is a good vault, so nothing but the link itself can cause the refusal.
             // The logged text is that of ELOOP, the error open gives for a link under O_NOFOLLOW.
             WriteFile("/tmp/elsewhere", current);
             symlink("/tmp/elsewhere", VEMO_PKI_VAULT_FILE);
         },
         "2 unable to load the Vault (open), Too many levels of symbolic links\n"},
        {"no file", [] {}, "2 unable to load the Vault (open), No such file or directory\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(InAppliance({}, {}, [&] {
            LogCaptureClear();
            ASSERT_EQ(0, mkdir("/tmp/bootmnt", 0755));
            c.make();
            unsigned char content[VEMO_PKI_VAULT_CONTENT_SIZE];
            EXPECT_FALSE(VEMOPKIVaultIsSealedCurrent());
            EXPECT_EQ("", Logged());
            EXPECT_FALSE(VEMOPKIVaultLoad(content, sizeof(content)));
            EXPECT_EQ(c.log, Logged());
            // Both loads must log the same line. Logged clears the capture in between, so each is
            // judged by its own output.
            EXPECT_FALSE(VEMOPKIVaultLoadLegacy(content, sizeof(content)));
            EXPECT_EQ(c.log, Logged());
        }));
    }
}

} // namespace
