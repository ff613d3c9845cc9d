/*
 * Runs the updater's precheck against made-up installations and compares its return value and the
 * exact bytes of the reason file. ApplianceSet plants an installed system and a patch folder and
 * sets the global program path and language; a case then adds markers, packages or volumes before
 * UPDTPrecheck runs. The bodies run through PassesIsolated with a fake root, since they write to
 * fixed paths such as /etc.defaults and /tmp. A result of 62 comes with blocking verdicts and with
 * mere notes, so can_continue tells them apart. Two tests drive the reason file's own functions
 * directly.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/vlibc_proc.h"
#include "tests/core/alloc_fail.h"
#include "tests/support/files.h"
#include "tests/support/host_needs.h"
#include "tests/support/isolation.h"
#include "updater/updater_precheck.h"
#include "updater/updater_settings.h"
#include "volume/vemo_volume.h"

namespace {

using vemotest::PassesIsolated;
using vemotest::ReadFile;
using vemotest::WriteFile;

constexpr char kPatch[] = "/patch";
// Each text is a short word of its own, so an expected reason shows which text was picked. The
// words recur in the expected strings of the tests below and must change together with them.
constexpr char kTexts[] = "not_enough_version=Need %s\n"
                          "full_volume_desc=Full\n"
                          "block_new_vxr_dr_desc=DR\n"
                          "VXR7_not_support_cvxr=CVXR\n"
                          "update_to_new_vidrel=Vidrel %s %s\n"
                          "incompatible_desc=Inc\n"
                          "never_support_desc=Never\n"
                          "update_to_scrivora3=Tab3\n"
                          "update_to_scrivora3_and_replace_cloud=Tab3Cloud\n"
                          "must_read_description_short=Read\n";

// Returns void because gtest's ASSERT macros need it. A failed assertion leaves only this
// function; the caller goes on.
void Put(const std::string &path, const std::string &text, mode_t mode = 0644)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(WriteFile(path, text, mode)) << path;
    // Sets the exact bits whatever the umask is: under umask 022 a file created with 0666 comes
    // out as 0644, and the skip marker that anyone may write would not be one.
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// An installed system, a patch folder with its texts and program path.
void ApplianceSet(const char *productVersion, int build, const std::string &texts = kTexts)
{
    int major = 0, minor = 0;
    // "7.1" gives major 7 and minor 1, so that the separate version keys agree with
    // productversion.
    sscanf(productVersion, "%d.%d", &major, &minor);
    Put("/etc.defaults/vemoinfo.conf", "unique=\"vemo_x86_64_vs920\"\n");
    Put("/etc.defaults/VERSION", "majorversion=\"" + std::to_string(major) + "\"\nminorversion=\"" +
                                     std::to_string(minor) +
                                     "\"\nbuildphase=\"GM\"\nproductversion=\"" + productVersion +
                                     "\"\nbuildnumber=\"" + std::to_string(build) + "\"\n");
    // The offered system is 7.2-72806 for the same unique as the installed one, newer than the
    // 5.2, 6.2 and 7.1 systems the tests install.
    Put(std::string(kPatch) + "/VERSION",
        "unique=\"vemo_x86_64_vs920\"\nmajorversion=\"7\"\nminorversion=\"2\"\n"
        "buildphase=\"GM\"\nproductversion=\"7.2\"\nbuildnumber=\"72806\"\n"
        "extractsize=\"100\"\npackageextractsize=\"1024\"\nindexdbextractsize=\"1\"\n"
        "vemohdpackimgextractsize=\"1\"\n");
    Put(std::string(kPatch) + "/texts/enu/strings", texts);
    // The program path lies in the patch folder, next to the VERSION and texts planted above. A
    // test that wants another language must set szLanguage after this call.
    snprintf(szProgramPath, sizeof(szProgramPath), "%s/updater", kPatch);
    snprintf(szLanguage, sizeof(szLanguage), "%s", "enu");
}

// Call this before writing anything below /volume1: the mount hides what was in the folder before.
void VolumeSet(const char *size)
{
    std::filesystem::create_directories("/volume1");
    // A tmpfs of its own gives the volume a known size, so that the room found does not depend on
    // the host's disk.
    ASSERT_EQ(mount("tmpfs", "/volume1", "tmpfs", 0, (std::string("size=") + size).c_str()), 0);
    Put(VOLTAB_PATH, "/dev/md2 /volume1 normal none loc-internal cnr-internal\n");
}

std::string Reason() { return ReadFile(UPDT_PRECHECK_REASON_FILE); }

// The key order is part of the expectation, as the file is compared as one string.
std::string Blocked(const std::string &reason)
{
    return "can_continue=no\nreason=" + reason + "\n";
}

// The verdict that lets the update go on. The reason may be empty, and leading_note carries the
// must_read text of kTexts.
std::string Noted(const std::string &reason)
{
    return "leading_note=Read\ncan_continue=yes\nreason=" + reason + "\n";
}

struct GateCase {
    const char *name;
    // A plain function pointer, so the lambdas in the table must capture nothing.
    void (*setup)();
    int result;
    std::string reason;
};

void Nothing() {}

TEST(Precheck, HardGates)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    // The cases come in pairs around each gate's edge. A 50m volume blocks only if the LUN file
    // has a section; the skip marker counts with mode 0600 but not 0666; cvxrctl blocks by exit
    // status 0, not by being there; Vidrel blocks at build 1554 and passes at 1555, while a
    // version without a build blocks too. The combined cases at the end fix the order: volume,
    // disaster recovery, containerised edition, Vidrel.
    const GateCase cases[] = {
        {"nothing to report", Nothing, 0, Noted("")},
        {"passive node", [] { Put("/tmp/.ha.running", ""); }, 0, ""},
        {"iSCSI LUN on a full volume",
         [] {
             VolumeSet("50m");
             Put("/volume1/@iSCSI/LUN/iscsi_lun.conf", "[lun1]\nsize=1\n");
         },
         62, Blocked("Full<br>[/volume1]")},
        {"iSCSI file without sections",
         [] {
             VolumeSet("50m");
             Put("/volume1/@iSCSI/LUN/iscsi_lun.conf", "size=1\n");
         },
         0, Noted("")},
        {"disaster recovery", [] { Put("/tmp/.systemdr.running", ""); }, 62, Blocked("DR<br>")},
        {"disaster recovery, skip marker",
         [] {
             Put("/tmp/.systemdr.running", "");
             Put("/tmp/.skip_dr_upgrade_check", "", 0600);
         },
         0, Noted("")},
        {"disaster recovery, skip marker anyone may write",
         [] {
             Put("/tmp/.systemdr.running", "");
             Put("/tmp/.skip_dr_upgrade_check", "", 0666);
         },
         62, Blocked("DR<br>")},
        {"containerised edition",
         [] { Put("/var/packages/Docker/target/tool/cvxrctl", "#!/bin/sh\nexit 0\n", 0755); }, 62,
         Blocked("CVXR")},
        {"no containerised edition",
         [] { Put("/var/packages/Docker/target/tool/cvxrctl", "#!/bin/sh\nexit 1\n", 0755); }, 0,
         Noted("")},
        {"Vidrel 1554", [] { Put("/var/packages/Vidrel/INFO", "version=\"1.0-1554\"\n"); }, 62,
         Blocked("Vidrel VXR VXR")},
        {"Vidrel 1555", [] { Put("/var/packages/Vidrel/INFO", "version=\"1.0-1555\"\n"); }, 0,
         Noted("")},
        {"Vidrel without build", [] { Put("/var/packages/Vidrel/INFO", "version=\"1.0\"\n"); }, 62,
         Blocked("Vidrel VXR VXR")},
        // Two gates that block: the earlier one in the order answers.
        {"iSCSI LUN on a full volume and disaster recovery",
         [] {
             // The markers are planted in another order than the gates answer in, so the answer
             // cannot come from the order of creation.
             Put("/tmp/.systemdr.running", "");
             VolumeSet("50m");
             Put("/volume1/@iSCSI/LUN/iscsi_lun.conf", "[lun1]\n");
         },
         62, Blocked("Full<br>[/volume1]")},
        {"disaster recovery, containerised edition and Vidrel 1554",
         [] {
             Put("/var/packages/Vidrel/INFO", "version=\"1.0-1554\"\n");
             Put("/var/packages/Docker/target/tool/cvxrctl", "#!/bin/sh\nexit 0\n", 0755);
             Put("/tmp/.systemdr.running", "");
         },
         62, Blocked("DR<br>")},
        {"containerised edition and Vidrel 1554",
         [] {
             Put("/var/packages/Vidrel/INFO", "version=\"1.0-1554\"\n");
             Put("/var/packages/Docker/target/tool/cvxrctl", "#!/bin/sh\nexit 0\n", 0755);
         },
         62, Blocked("CVXR")},
    };
    for (const GateCase &c : cases) {
        EXPECT_TRUE(PassesIsolated({.fakeRoot = true}, [&] {
            ApplianceSet("7.1", 42218);
            // A verdict left by an earlier run must not survive. The passive node case shows it
            // best: it expects no text at all, although this file said can_continue=no.
            Put(UPDT_PRECHECK_REASON_FILE, "can_continue=no\nreason=old\n");
            c.setup();
            EXPECT_EQ(UPDTPrecheck(), c.result);
            EXPECT_EQ(Reason(), c.reason);
        })) << c.name;
    }
}

TEST(Precheck, InstalledVersionAnswersBeforeLaterGates)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    EXPECT_TRUE(PassesIsolated({.fakeRoot = true}, [] {
        // Build 7300 is below the 7321 needed for 6.2. The full volume with a LUN and the disaster
        // recovery marker would each block as well, but only the version's text may appear.
        ApplianceSet("6.2", 7300);
        VolumeSet("50m");
        Put("/volume1/@iSCSI/LUN/iscsi_lun.conf", "[lun1]\n");
        Put("/tmp/.systemdr.running", "");
        EXPECT_EQ(UPDTPrecheck(), 62);
        EXPECT_EQ(Reason(), Blocked("Need VXR 6.0-7321"));
    }));
}

// The LUN file's section list that cannot be allocated blocks the volume
// with its reason, as a LUN does.
TEST(Precheck, IscsiListAllocationFailureSaysWhy)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    SKIP_WITHOUT_ALLOC_FAIL();
    EXPECT_TRUE(PassesIsolated({.fakeRoot = true}, [] {
        ApplianceSet("7.1", 42218);
        VolumeSet("50m");
        // With this same setup HardGates expects 0 and an empty reason, which makes the 62 below
        // the work of the failed allocation.
        Put("/volume1/@iSCSI/LUN/iscsi_lun.conf", "size=1\n");
        // The section list is the run's third allocation of 1024 bytes (a
        // file without sections: only the failure can block).
        AllocFailSize(1024, 2);
        EXPECT_EQ(UPDTPrecheck(), 62);
        // Ends the forced failure before the test's own reading and comparing allocate memory.
        AllocFailSize(0);
        EXPECT_EQ(Reason(), Blocked("Full<br>[/volume1]"));
    }));
}

// The reason file is replaced whole: a reader that opened it keeps the file
// it opened, and what stands at the name is a new file of root's alone.
TEST(Precheck, ReasonFileReplacedWhole)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    EXPECT_TRUE(PassesIsolated({.fakeRoot = true}, [] {
        // A fresh tmpfs makes /tmp start empty, which the listing of names further down relies on.
        ASSERT_EQ(mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777"), 0);
        UPDTPrecheckReasonReset();
        UPDTPrecheckReasonSet("can_continue", "yes");
        int reader = open(UPDT_PRECHECK_REASON_FILE, O_RDONLY | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        // The long value makes an in-place rewrite visible: the first 63 bytes would then hold the
        // 17 bytes of "can_continue=yes" with its newline, "reason=" and 39 times 'r'.
        UPDTPrecheckReasonSet("reason", std::string(100000, 'r').c_str());
        char buf[64] = {};
        // Reads one byte less than the zeroed buffer holds, so the text stays terminated for the
        // string comparison.
        ASSERT_GE(pread(reader, buf, sizeof(buf) - 1, 0), 0);
        close(reader);
        EXPECT_STREQ(buf, "can_continue=yes\n");
        // Setting a second key keeps the first one: the new file holds both, in the order they
        // were set.
        EXPECT_EQ(Reason(), "can_continue=yes\nreason=" + std::string(100000, 'r') + "\n");
        struct stat st = {};
        // lstat does not follow a symbolic link, so a link at the name would fail the regular file
        // check.
        ASSERT_EQ(lstat(UPDT_PRECHECK_REASON_FILE, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_EQ(st.st_uid, 0u);
        // One link means that no second name leads to the same file.
        EXPECT_EQ(st.st_nlink, 1u);
        // No temporary file stays beside it.
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator("/tmp")) {
            names.push_back(entry.path().filename());
        }
        EXPECT_EQ(names, std::vector<std::string>{"customized_reason"});
        // A folder planted at the name is replaced by the file.
        ASSERT_EQ(unlink(UPDT_PRECHECK_REASON_FILE), 0);
        ASSERT_EQ(mkdir(UPDT_PRECHECK_REASON_FILE, 0777), 0);
        UPDTPrecheckReasonSet("reason", "x");
        // can_continue is still there although the file that held it was unlinked, so the keys are
        // kept in the process and not read back from the file. Setting reason again replaces its
        // long value.
        EXPECT_EQ(Reason(), "can_continue=yes\nreason=x\n");
    }));
}

// A rewrite that fails for want of room in /tmp leaves the last whole file:
// the blocking verdict stays readable, and no temporary file stays beside it.
TEST(Precheck, ReasonFileKeptWhenTmpFull)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    struct Case {
        const char *name;
        // 1 << 20 is 1048576 bytes, four times the 256k that /tmp gets below. A single byte is
        // enough in the other case, because a new file needs a page of its own and none is left.
        size_t cbReason; // the reason that no longer fits
        bool isFull;     // a filler takes every byte left first
    };
    const Case cases[] = {
        {"tmp full", 1, true},
        {"reason larger than the room", 1 << 20, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(PassesIsolated({.fakeRoot = true}, [&c] {
            ASSERT_EQ(mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777,size=256k"), 0);
            UPDTPrecheckReasonReset();
            UPDTPrecheckReasonSet("can_continue", "no");
            // Stops here if the first verdict was not written, as the comparison after the failed
            // rewrite would then prove nothing.
            ASSERT_EQ(Reason(), "can_continue=no\n");
            if (c.isFull) {
                FILE *fp = fopen("/tmp/filler", "w");
                ASSERT_NE(fp, nullptr);
                const std::string block(4096, 'f');
                // Flushing after each block brings the lack of room to light at once; otherwise
                // fwrite could succeed into the stdio buffer. The loop ends at the first block
                // that no longer fits.
                while (fwrite(block.data(), 1, block.size(), fp) == block.size() &&
                       fflush(fp) == 0) {
                }
                fclose(fp);
            }
            UPDTPrecheckReasonSet("reason", std::string(c.cbReason, 'r').c_str());
            // The failed call leaves the old text whole, neither emptied nor cut short.
            EXPECT_EQ(Reason(), "can_continue=no\n");
            std::vector<std::string> names;
            for (const auto &entry : std::filesystem::directory_iterator("/tmp")) {
                if (entry.path().filename() != "filler") {
                    names.push_back(entry.path().filename());
                }
            }
            EXPECT_EQ(names, std::vector<std::string>{"customized_reason"});
        }));
    }
}

TEST(Precheck, InstalledVersionTooOld)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    struct Case {
        const char *product;
        int build;
        const char *texts;
        int result;
        std::string reason;
    };
    // The limits depend on the installed version: 6.2 needs build 7321, which itself passes, and
    // 5.2 needs 5565. In "%s%s%n %x" only the first "%s" takes the version; the rest comes out
    // letter by letter.
    const Case cases[] = {
        {"6.2", 7300, kTexts, 62, Blocked("Need VXR 6.0-7321")},
        {"5.2", 5500, kTexts, 62, Blocked("Need VXR 5.2-5565")},
        {"6.2", 7321, kTexts, 0, Noted("")},
        // Texts are formats only for their "%s": nothing else expands.
        {"6.2", 7300, "not_enough_version=%s%s%n %x\n", 62, Blocked("VXR 6.0-7321%s%n %x")},
        // Without the text the gate lets the check go on.
        // (the gate's keys stay where it set them first).
        {"6.2", 7300, "must_read_description_short=Read\n", 0,
         "can_continue=yes\nreason=\nleading_note=Read\n"},
    };
    for (const Case &c : cases) {
        EXPECT_TRUE(PassesIsolated({.fakeRoot = true},
                                   [&] {
                                       ApplianceSet(c.product, c.build, c.texts);
                                       EXPECT_EQ(UPDTPrecheck(), c.result);
                                       EXPECT_EQ(Reason(), c.reason);
                                   }))
            << c.product << "-" << c.build << " " << c.texts;
    }
}

TEST(Precheck, TextFileAndLanguageMustBeSound)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    EXPECT_TRUE(PassesIsolated({.fakeRoot = true}, [] {
        ApplianceSet("7.1", 42218);
        // An old file is planted so that its absence after the call proves that it was removed.
        Put(UPDT_PRECHECK_REASON_FILE, "reason=old\n");
        snprintf(szLanguage, sizeof(szLanguage), "%s", "../enu");
        // The text file does exist where "../enu" leads, namely /patch/enu/strings, so the refusal
        // is due to the language name and not to a missing file.
        Put("/patch/texts/../enu/strings", kTexts);
        EXPECT_EQ(UPDTPrecheck(), 62);
        EXPECT_FALSE(std::filesystem::exists(UPDT_PRECHECK_REASON_FILE));
        // A well-formed name this time, but there is no texts folder for it yet.
        snprintf(szLanguage, sizeof(szLanguage), "%s", "cht");
        EXPECT_EQ(UPDTPrecheck(), 62);
        // Now the name exists but is a folder, which must count as no text file. All three
        // refusals return 62 and leave no reason file to explain them.
        std::filesystem::create_directories("/patch/texts/cht/strings");
        EXPECT_EQ(UPDTPrecheck(), 62);
        EXPECT_FALSE(std::filesystem::exists(UPDT_PRECHECK_REASON_FILE));
    }));
}

TEST(Precheck, SoftNotesInOrder)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    const std::string item = "<li style=\"list-style-position: inside;\">";
    struct Case {
        const char *name;
        void (*setup)();
        std::string reason;
    };
    // Packages are listed by their enabled file: Calvex has only INFO and appears nowhere. Tabulon
    // is judged by the version in INFO instead, with a note for 1.0 and 2.5.1 but none for 3.0,
    // and an INFO of Nimbrel switches the note to the cloud text. The 1m volume has no LUN and so
    // gets a note without its path, not the blocking verdict.
    const Case cases[] = {
        {"packages of both tables",
         [] {
             Put("/var/packages/Ornith/enabled", "");
             Put("/var/packages/Chronvale/enabled", "");
             Put("/var/packages/Gatrow/enabled", "");
             Put("/var/packages/Calvex/INFO", "");
         },
         "Inc" + item + "Ornith</li><br>Never" + item + "Chron Vale</li>" + item +
             "Gat Row</li><br>"},
        {"never-supported only", [] { Put("/var/packages/Hulmark/enabled", ""); },
         "Never" + item + "Hul Mark</li><br>"},
        {"volume without room", [] { VolumeSet("1m"); }, "Full<br>"},
        {"Tabulon 2", [] { Put("/var/packages/Tabulon/INFO", "version=\"2.5.1\"\n"); }, "Tab3<br>"},
        {"Tabulon 2 with Nimbrel",
         [] {
             Put("/var/packages/Tabulon/INFO", "version=\"2.5.1\"\n");
             Put("/var/packages/Nimbrel/INFO", "");
         },
         "Tab3Cloud<br>"},
        {"Tabulon 3", [] { Put("/var/packages/Tabulon/INFO", "version=\"3.0\"\n"); }, ""},
        {"all three in order",
         [] {
             // Planted in reverse of the expected order, which is packages, volume, Tabulon.
             Put("/var/packages/Tabulon/INFO", "version=\"1.0\"\n");
             VolumeSet("1m");
             Put("/var/packages/Pelmora/enabled", "");
         },
         "Inc" + item + "Pelmora</li><br>Full<br>Tab3<br>"},
    };
    for (const Case &c : cases) {
        EXPECT_TRUE(PassesIsolated({.fakeRoot = true}, [&] {
            ApplianceSet("7.1", 42218);
            c.setup();
            // Notes alone also return 62, though can_continue stays yes; 0 means that there is
            // nothing to tell.
            EXPECT_EQ(UPDTPrecheck(), c.reason.empty() ? 0 : 62);
            EXPECT_EQ(Reason(), Noted(c.reason));
        })) << c.name;
    }
}

// How the patch's database archive is made.
enum class Archive {
    // The disk-compatibility folder and nothing else.
    Plain,
    DotDot,  // beside the databases, members that climb out with "../"
    Corrupt, // bytes that are no archive
};

TEST(Precheck, DatabaseRefresh)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    struct Case {
        const char *name;
        const char *installedVersion;
        const char *offeredVersion;
        bool offeredDb;
        Archive archive;
        // What the installed version and database files must hold afterwards.
        std::string version;
        std::string db;
    };
    // Version and database change together or not at all: with 12 offered over 11 but no database
    // in the archive, the installed version stays 11 too, or it would describe a database that was
    // never installed.
    const Case cases[] = {
        {"newer", "11\n", "12\n", true, Archive::Plain, "12\n", "new"},
        {"same", "11\n", "11\n", true, Archive::Plain, "11\n", "old"},
        {"database missing from the archive", "11\n", "12\n", false, Archive::Plain, "11\n", "old"},
        // Numbers that cannot be read replace nothing.
        {"empty offered version", "11\n", "", true, Archive::Plain, "11\n", "old"},
        {"offered version not a number", "11\n", "twelve\n", true, Archive::Plain, "11\n", "old"},
        {"empty installed version", "", "12\n", true, Archive::Plain, "", "old"},
        {"installed version not a number", "x1\n", "12\n", true, Archive::Plain, "x1\n", "old"},
        // An archive the tool refuses in part or whole installs nothing.
        {"members climbing out", "11\n", "12\n", true, Archive::DotDot, "11\n", "old"},
        {"corrupt archive", "11\n", "12\n", true, Archive::Corrupt, "11\n", "old"},
    };
    for (const Case &c : cases) {
        EXPECT_TRUE(PassesIsolated({.fakeRoot = true}, [&] {
            ApplianceSet("7.1", 42218);
            Put(UPDT_PRECHECK_REASON_FILE, "can_continue=no\nreason=old\n");
            Put("/var/lib/disk-compatibility/vs920.version", c.installedVersion);
            Put("/var/lib/disk-compatibility/vs920.db", "old");
            Put("/build/disk-compatibility/vs920.version", c.offeredVersion);
            // Lies outside the disk-compatibility folder. Only the DotDot archive packs it, under
            // names that climb.
            Put("/build/escape", "out");
            if (c.offeredDb) {
                Put("/build/disk-compatibility/vs920.db", "new");
            }
            const char *szTar = "/patch/DiskCompatibilityDB.tar";
            if (c.archive == Archive::Corrupt) {
                // The same byte throughout, so no block can pass as a tar header with a valid
                // checksum.
                Put(szTar, std::string(20480, '\x5a'));
            } else if (c.archive == Archive::DotDot) {
                // -P keeps the "../" in the member names, which tar would otherwise strip while
                // packing. The sound folder comes first, so the case also shows that good members
                // are not installed when later ones are refused. Unpacked in /patch, the second
                // member would land at /patch/escape.
                ASSERT_EQ(VLIBCExecl("/bin/tar", VLIBC_PROC_DEFAULT, "-P", "-cf", szTar, "-C",
                                     "/build", "disk-compatibility", "disk-compatibility/../escape",
                                     "../build/escape", nullptr),
                          0);
            } else {
                // -C makes the member names start at disk-compatibility instead of build.
                ASSERT_EQ(VLIBCExecl("/bin/tar", VLIBC_PROC_DEFAULT, "-cf", szTar, "-C", "/build",
                                     "disk-compatibility", nullptr),
                          0);
            }
            // In all of these cases, even with a corrupt archive, the database leaves the verdict
            // alone: the result is 0 and the reason stays empty.
            EXPECT_EQ(UPDTPrecheck(), 0);
            EXPECT_EQ(Reason(), Noted(""));
            EXPECT_EQ(ReadFile("/var/lib/disk-compatibility/vs920.version"), c.version);
            EXPECT_EQ(ReadFile("/var/lib/disk-compatibility/vs920.db"), c.db);
            EXPECT_FALSE(std::filesystem::exists("/escape"));
            EXPECT_FALSE(std::filesystem::exists("/patch/escape"));
        })) << c.name;
    }
}

} // namespace
