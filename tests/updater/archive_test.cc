#include <gtest/gtest.h>

#include <sys/mount.h>

#include <set>
#include <thread>
#include <vector>

#include "archive_fixture.h"
#include "lib/cksum/vemo_cksum.h"
#include "log_capture.h"
#include "tests/support/host_needs.h"
#include "updater/updater_archive.h"
#include "updater/updater_settings.h"
#include "updater/updater_version.h"

using namespace archive_test;

namespace {

TEST(ArchiveUnpackProgress, StageValueStaysWithinSeventy)
{
    struct Case {
        int64_t writtenKB, extractKB;
        int value;
    };
    // The value is the written share of the announced size scaled to 70 and cut down, not rounded:
    // 500000 of 1000000 gives 35, and 999 of 1000 gives 69, so 70 appears only once the full size
    // is written. Anything above the announced size stays at 70, and a negative written size gives
    // 0.
    const Case cases[] = {
        {500000, 1000000, 35}, {0, 1000000, 0},
        {999, 1000, 69},       {900, 1000, 62},  // 90 * 0.7 is just below 63
        {1000, 1000, 70},      {3000, 1000, 70}, // an archive larger than announced
        {100, 0, 0},           {100, -5, 0},     // no usable extract size: no division
        {-1, 1000, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.writtenKB) + "/" + std::to_string(c.extractKB));
        EXPECT_EQ(c.value, UPDTIUnpackProgress(c.writtenKB, c.extractKB));
    }
}

// --- the migration-copy list ---

std::set<std::string> Listed(const std::string &dir, int cbTable, int *pResult)
{
    // The table has 64 entries, but the callee is told only cbTable bytes, so a test can make it
    // look smaller. It is static and keeps old names between calls; only the first count entries
    // are read.
    static char table[64][UPDT_PATCH_FILE_NAME_SIZE];
    // Starting at -1 makes the loop below run zero times if the call leaves the count alone, so a
    // failed call yields an empty set instead of names from an earlier one.
    int count = -1;
    *pResult = UPDTListPatchFiles(dir.c_str(), table, cbTable, &count);
    // A set makes the comparison independent of the order in which the folder is read.
    std::set<std::string> names;
    for (int i = 0; i < count; i++) {
        names.insert(table[i]);
    }
    return names;
}

TEST(ListPatchFiles, RegularFilesButTheExcludedAndTheSasToolFolder)
{
    char tmpl[] = "/tmp/patchlistXXXXXX";
    std::string dir = mkdtemp(tmpl);
    // Of these thirteen files only updater, VERSION and zImage may be listed. The packages folder
    // and the symbolic link made below must be left out as well, although the link points to a
    // file that is listed.
    for (const char *name :
         {"hda1.tgz", "indexdb.txz", "vemohdpack_img.txz", "checksum.vemo", "Vemora.sig",
          "updater_manutil", "createvolume", "SkipCheckPackingMatch", "RedBoot.msys",
          "configupdate", "updater", "VERSION", "zImage"}) {
        WriteFile(dir + "/" + name, "x");
    }
    MakeDir(dir + "/packages");
    MakeDir(dir + "/sas_fw_upgrade_tool");
    symlink("VERSION", (dir + "/link").c_str());
    // Starts at 1 so that the 0 expected below must come from the call.
    int result = 1;
    EXPECT_EQ((std::set<std::string>{"updater", "VERSION", "zImage", "sas_fw_upgrade_tool"}),
              Listed(dir, sizeof(char[64][256]), &result));
    EXPECT_EQ(0, result);

    // The SAS tool as a plain file is listed too.
    rmdir((dir + "/sas_fw_upgrade_tool").c_str());
    WriteFile(dir + "/sas_fw_upgrade_tool", "tool");
    EXPECT_EQ(1u, Listed(dir, 8192, &result).count("sas_fw_upgrade_tool"));
    Sh("rm -rf '" + dir + "'");
}

TEST(ListPatchFiles, FullTableMissingFolderAndBadArguments)
{
    char tmpl[] = "/tmp/patchlistXXXXXX";
    std::string dir = mkdtemp(tmpl);
    // One file more than fits: 8192 bytes hold 32 entries of 256 bytes, so the 33rd file finds no
    // room. The call then reports -7 but still hands over the 32 names it stored.
    for (int i = 0; i < 33; i++) {
        WriteFile(dir + "/file" + std::to_string(i), "x");
    }
    int result = 0;
    EXPECT_EQ(32u, Listed(dir, 8192, &result).size());
    EXPECT_EQ(-7, result);
    // A size that is no multiple of an entry never lets an entry overrun it.
    EXPECT_EQ(1u, Listed(dir, 300, &result).size());
    EXPECT_EQ(-7, result);

    // The returned names are ignored here; only the code matters, and -5 for a folder that cannot
    // be read differs from -7 for a full table and -1 for bad arguments.
    Listed(dir + "/missing", 8192, &result);
    EXPECT_EQ(-5, result);
    char table[2][UPDT_PATCH_FILE_NAME_SIZE];
    int count = 0;
    // Each of these calls spoils exactly one argument and leaves the others valid, so each check
    // is tested by itself.
    EXPECT_EQ(-1, UPDTListPatchFiles(nullptr, table, sizeof(table), &count));
    EXPECT_EQ(-1, UPDTListPatchFiles(dir.c_str(), nullptr, sizeof(table), &count));
    EXPECT_EQ(-1, UPDTListPatchFiles(dir.c_str(), table, 0, &count));
    EXPECT_EQ(-1, UPDTListPatchFiles(dir.c_str(), table, sizeof(table), nullptr));
    Sh("rm -rf '" + dir + "'");
}

// --- unpacking ---

std::vector<int> StageValues(const std::vector<std::string> &records, char stage)
{
    std::vector<int> values;
    for (const std::string &r : records) {
        // A record has its stage letter at index 0 and its number from index 2 on. A wrong letter
        // is reported with the record, but its value is still collected; an ASSERT could not be
        // used in a function that returns a value.
        EXPECT_EQ(stage, r[0]) << r;
        values.push_back(atoi(r.c_str() + 2));
    }
    return values;
}

TEST(ArchiveUnpack, SlowUnpackWritesRisingProgressUpToSeventy)
{
    // Mounting in a new namespace needs root, so the test is skipped where that is missing.
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InPrivateTmp([] {
        // A stand-in xz that writes 4 MiB in four steps, 1.2 s apart, while
        // the volume announced only 3 MiB.
        WriteFile("/tmp/slowxz",
                  "#!/bin/sh\n"
                  "for i in 1 2 3 4; do head -c 1048576 /dev/zero; sleep 1.2; done\n",
                  0755);
        std::vector<int> values;
        // The steps last about 4.8 s together, long enough for several records. With 3072 KiB
        // announced, 1 MiB written gives 23, 2 MiB gives 46, 3 MiB gives 70, and the fourth MiB
        // must not push the value higher.
        std::vector<std::string> records =
            vemotest::ProgressRecordsWhile("/tmp/update.progress", [&] {
                EXPECT_EQ(0, UPDTIArchiveUnpack("/tmp/slowxz", "/tmp/none", "/tmp/out.tar", 3072));
            });
        values = StageValues(records, 'C');
        ASSERT_GE(values.size(), 3u);
        vemotest::ExpectRisingTo(values, 70);
        // The output holds all 4 MiB: the announced size limits the progress value, not the data.
        EXPECT_EQ(4u << 20, ReadFile("/tmp/out.tar").size());
    });
}

TEST(ArchiveUnpack, RealXzGoodTruncatedAndForeignData)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InPrivateTmp([] {
        // 3 MiB is exactly the 3072 KiB announced to the calls below.
        const std::string plain = TextPayload(3 << 20);
        WriteXz("/tmp/good.xz", plain);
        EXPECT_EQ(0, UPDTIArchiveUnpack("/usr/bin/xz", "/tmp/good.xz", "/tmp/out", 3072));
        EXPECT_EQ(plain, ReadFile("/tmp/out"));

        std::string xz = ReadFile("/tmp/good.xz");
        // Half of the stream still begins as valid xz, so the tool can write some data before it
        // fails; the call must return -1 even if part of the output exists.
        WriteFile("/tmp/cut.xz", xz.substr(0, xz.size() / 2));
        EXPECT_EQ(-1, UPDTIArchiveUnpack("/usr/bin/xz", "/tmp/cut.xz", "/tmp/out", 3072));
        WriteFile("/tmp/plain.tgz", plain);
        EXPECT_EQ(-1, UPDTIArchiveUnpack("/usr/bin/xz", "/tmp/plain.tgz", "/tmp/out", 3072));
        EXPECT_EQ(-1, UPDTIArchiveUnpack("/usr/bin/xz", "/tmp/missing", "/tmp/out", 3072));
        EXPECT_EQ(-1, UPDTIArchiveUnpack("/tmp/no-such-xz", "/tmp/good.xz", "/tmp/out", 3072));

        // A link planted at the target's name is not followed.
        WriteFile("/tmp/victim", "keep");
        // The name must be free first, since symlink fails when its target name already exists.
        unlink("/tmp/out");
        symlink("/tmp/victim", "/tmp/out");
        EXPECT_EQ(-1, UPDTIArchiveUnpack("/usr/bin/xz", "/tmp/good.xz", "/tmp/out", 3072));
        EXPECT_EQ("keep", ReadFile("/tmp/victim"));
    });
}

// --- the manifest line ---

// A checksum tool stand-in: prints `out`, exits with `status`.
void ToolWrite(const std::string &path, const std::string &out, int status)
{
    // The output is kept in a file of its own and printed with cat, so quotes, several lines or a
    // missing final newline reach the caller exactly as given.
    WriteFile(path + ".out", out);
    // The script exits with 9 unless it is called with "-o 3", so a caller that passes other
    // options fails the test instead of getting a plausible line.
    WriteFile(path,
              "#!/bin/sh\n[ \"$1 $2\" = \"-o 3\" ] || exit 9\ncat '" + path + ".out'\nexit " +
                  std::to_string(status) + "\n",
              0755);
}

TEST(ArchiveManifest, LastToolLineSizeAndSample)
{
    char tmpl[] = "/tmp/manifestXXXXXX";
    std::string dir = mkdtemp(tmpl);
    const std::string archive = dir + "/VemoUpgrade.tar";
    WriteFile(archive, "abcdefgh");
    const std::string tool = dir + "/cksum";

    // The archive is 8 bytes long, matching the size field. The noise line comes first because the
    // last line of the output is the one that counts.
    ToolWrite(tool, "noise first\n4038471504 8 VemoUpgrade.tar\n", 0);
    // The tool's line names the archive without its folder, while the call gets a full path.
    // Whatever folder the tool runs in, the calling process must end up in the one it started
    // from.
    char cwdBefore[4096];
    ASSERT_TRUE(getcwd(cwdBefore, sizeof(cwdBefore)));
    ASSERT_EQ(0, UPDTIArchiveManifestWrite(tool.c_str(), archive.c_str()));
    char cwdAfter[4096];
    ASSERT_TRUE(getcwd(cwdAfter, sizeof(cwdAfter)));
    EXPECT_STREQ(cwdBefore, cwdAfter);

    // The manifest is written next to the archive, under a fixed name. Its first three fields
    // repeat the tool's line, and the last two are added by the call.
    std::istringstream line(ReadFile(dir + "/checksum.vemo"));
    std::string crc, size, name;
    int64_t field4 = 0, field5 = 0;
    line >> crc >> size >> name >> field4 >> field5;
    EXPECT_EQ("4038471504", crc);
    EXPECT_EQ("8", size);
    EXPECT_EQ("VemoUpgrade.tar", name);
    // Field 4 is the size plus the sample position; sampling there again
    // gives field 5.
    int64_t pos = field4, value = 0, sz = 0;
    ASSERT_EQ(0, VEMOCksumFileSampleGet(archive.c_str(), &pos, &value, &sz));
    EXPECT_EQ(field5, value);
    const std::string manifest = ReadFile(dir + "/checksum.vemo");
    // Exactly one newline means that the noise line was not copied and that the manifest line is
    // properly ended.
    EXPECT_EQ(1, std::count(manifest.begin(), manifest.end(), '\n')) << manifest;
    Sh("rm -rf '" + dir + "'");
}

TEST(ArchiveManifest, FailedOrMalformedToolOutputWritesNoManifest)
{
    char tmpl[] = "/tmp/manifestXXXXXX";
    std::string dir = mkdtemp(tmpl);
    const std::string archive = dir + "/VemoUpgrade.tar";
    WriteFile(archive, "abcdefgh");
    const std::string tool = dir + "/cksum";
    struct Case {
        const char *what;
        std::string out;
        int status;
    };
    // Each row breaks one thing in an otherwise good answer: the first has a perfect line but exit
    // code 1, and "wrong size" says 9 for the 8-byte archive. The last row is far longer than a
    // real line, so it must be refused rather than used in part.
    const Case cases[] = {
        {"tool fails", "4038471504 8 VemoUpgrade.tar\n", 1},
        {"no output", "", 0},
        {"two fields", "4038471504 8\n", 0},
        {"other name", "4038471504 8 other.tar\n", 0},
        {"wrong size", "4038471504 9 VemoUpgrade.tar\n", 0},
        {"no number", "cksum: cannot read\n", 0},
        {"16-digit crc", "1234567890123456 8 VemoUpgrade.tar\n", 0},
        {"line without newline cut short", std::string(300, '7') + " 8 VemoUpgrade.tar\n", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what an earlier row may have left, so that a failure in one row does not show up
        // again in the next.
        unlink((dir + "/checksum.vemo").c_str());
        ToolWrite(tool, c.out, c.status);
        EXPECT_EQ(-1, UPDTIArchiveManifestWrite(tool.c_str(), archive.c_str()));
        EXPECT_FALSE(Exists(dir + "/checksum.vemo"));
    }
    // The tool answers correctly again, so the missing archive is the only possible reason for the
    // -1.
    ToolWrite(tool, "4038471504 8 VemoUpgrade.tar\n", 0);
    EXPECT_EQ(-1, UPDTIArchiveManifestWrite(tool.c_str(), (dir + "/missing.tar").c_str()));
    Sh("rm -rf '" + dir + "'");
}

// --- the whole step, in a private namespace whose /usr/bin/cksum is a
// stand-in for the appliance's tool ("-o 3 FILE" prints CRC, size, name) ---

struct Patch {
    // Both folders lie in the child's own /tmp and vanish with it, which lets each case use the
    // same names.
    std::string dir = "/tmp/upd@te";
    std::string volume = "/tmp/volume1";
    UPDT_PATCH_VERSION version{};
};

// Sets up the updater folder and a volume of `volumeKiB` in the child.
Patch PatchMake(unsigned volumeKiB, const std::string &plain)
{
    Patch p;
    MakeDir(p.dir);
    // A failed ASSERT inside this helper returns only from the helper. The setup goes on after it,
    // but the failure is still recorded.
    MountVolume(p.volume, volumeKiB);
    // Despite its name the archive is xz data, which is what the step has to unpack.
    WriteXz(p.dir + "/hda1.tgz", plain);
    MakeDir(p.dir + "/packages");
    WriteFile(p.dir + "/packages/a.spk", "pkg");
    WriteFile(p.dir + "/indexdb.txz", "idx");
    // The step takes only the sizes and a flag; it finds its folders through these two globals.
    // They are set in the child, so the parent's values do not change.
    snprintf(szUpdaterDir, sizeof(szUpdaterDir), "%s", p.dir.c_str());
    snprintf(szUpdateVolume, sizeof(szUpdateVolume), "%s", p.volume.c_str());
    // Sizes are in KiB: a payload of 2 MiB gives 2048. The three others are set to 1, so with the
    // fixed 10240 the step asks for 12291 KiB unless a test raises one of them.
    p.version.extractSize = static_cast<int64_t>(plain.size() / 1024);
    p.version.packageExtractSize = 1;
    p.version.indexdbExtractSize = 1;
    p.version.vemohdpackImgExtractSize = 1;
    return p;
}

// The appliance's checksum tool over GNU cksum; "/tmp/cksum.fail" makes it
// fail.
void CksumStandIn()
{
    // A bind mount needs an existing file as its target, so an empty one is made first.
    WriteFile("/tmp/cksum.real", "");
    // The real tool must be bound here before the script covers its path. The other way round,
    // "/tmp/cksum.real" would be the script itself, called without "-o 3", and would exit with 2.
    ASSERT_EQ(0, mount("/usr/bin/cksum", "/tmp/cksum.real", nullptr, MS_BIND, nullptr));
    WriteFile("/tmp/cksum.standin",
              "#!/bin/sh\n[ -e /tmp/cksum.fail ] && exit 1\n"
              "[ \"$1 $2\" = \"-o 3\" ] || exit 2\nexec /tmp/cksum.real \"$3\"\n",
              0755);
    // The mount is visible only in the child's namespace; the host's tool stays as it is.
    ASSERT_EQ(0, mount("/tmp/cksum.standin", "/usr/bin/cksum", nullptr, MS_BIND, nullptr));
}

TEST(PrepareUpgradeArchive, UnpackOrMoveByRoomAndTheUnpackFlag)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    struct Case {
        const char *what;
        unsigned volumeKiB;
        int isUnpack;
        int64_t packageKB; // raises the room asked for
        bool unpacked;
        const char *szLog; // a line the choice logs
    };
    // The payload is 2048 KiB. With packageKB 1 the step needs 2048 + 3 + 10240 = 12291 KiB and
    // fits into 32768. With 30000 it needs 2048 + 30000 + 1 + 1 + 10240 = 42290 KiB and does not,
    // so the archive is moved unless the flag forces unpacking.
    const Case cases[] = {
        {"room for the four sizes plus 10240 KiB: unpacked", 32768, 0, 1, true,
         "Decompress hda1.tgz to VemoUpgrade.tar"},
        {"not enough room: moved", 32768, 0, 30000, false,
         "Require 42290 KB > free space 32768 KB"},
        {"\"-x\" unpacks whatever the room", 32768, 1, 30000, true,
         "Decompress hda1.tgz to VemoUpgrade.tar"},
        {"sizes of 0: moved", 32768, 0, -3, false, "Bad parameters 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        InPrivateTmp([&] {
            CksumStandIn();
            const std::string plain = TextPayload(2 << 20);
            Patch p = PatchMake(c.volumeKiB, plain);
            p.version.packageExtractSize = c.packageKB;
            // A negative packageKB only marks the row without sizes: the whole version is reset to
            // zeros, and the -3 never reaches the step.
            if (c.packageKB < 0) {
                p.version = UPDT_PATCH_VERSION{};
            }
            // Read before the step runs, because a move takes the file out of the patch folder.
            const std::string moved = ReadFile(p.dir + "/hda1.tgz");
            LogCaptureClear();
            ASSERT_EQ(0, UPDTPrepareUpgradeArchive(&p.version, c.isUnpack));
            EXPECT_TRUE(LogCaptureHasSuffix(c.szLog)) << c.szLog;
            if (!c.unpacked) {
                EXPECT_TRUE(LogCaptureHasSuffix("Move hda1.tgz to VemoUpgrade.tar.gz"));
            }

            // Unpacking leaves the compressed archive in the patch folder, while a move carries it
            // over byte for byte. In both cases only one form of the archive may be in the volume.
            if (c.unpacked) {
                EXPECT_EQ(plain, ReadFile(p.volume + "/VemoUpgrade.tar"));
                EXPECT_TRUE(Exists(p.dir + "/hda1.tgz"));
                EXPECT_FALSE(Exists(p.volume + "/VemoUpgrade.tar.gz"));
            } else {
                EXPECT_EQ(moved, ReadFile(p.volume + "/VemoUpgrade.tar.gz"));
                EXPECT_FALSE(Exists(p.dir + "/hda1.tgz"));
                EXPECT_FALSE(Exists(p.volume + "/VemoUpgrade.tar"));
            }
            // The manifest line is the only line, and the check accepts it.
            std::string manifest = ReadFile(p.volume + "/checksum.vemo");
            EXPECT_EQ(1, std::count(manifest.begin(), manifest.end(), '\n')) << manifest;
            EXPECT_EQ(0, VEMOCksumCheckDir(p.volume.c_str())) << manifest;
            // The packages and the index are moved under new names whichever way the archive went,
            // so their source folder is gone afterwards.
            EXPECT_EQ("pkg", ReadFile(p.volume + "/VemoUpgradePackages/a.spk"));
            EXPECT_EQ("idx", ReadFile(p.volume + "/VemoUpgradeIndexdb.txz"));
            EXPECT_FALSE(Exists(p.dir + "/packages"));
        });
    }
}

// Failures leave the volume without upgrade files and the patch folder able
// to run again.
TEST(PrepareUpgradeArchive, FailuresLeaveNoLeftoversAndKeepTheArchive)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    struct Case {
        const char *what;
        unsigned volumeKiB;
        int isUnpack;
        int64_t packageKB;
        std::function<void(Patch &)> spoil;
    };
    // The first three rows force unpacking. In the third the 2048 KiB payload cannot fit into a
    // volume of 1024 KiB, and the flag lets the step try anyway. The last row needs 42290 KiB, so
    // the archive has already been moved when the checksum tool fails.
    const Case cases[] = {
        {"truncated archive", 32768, 1, 1,
         [](Patch &p) {
             std::string xz = ReadFile(p.dir + "/hda1.tgz");
             WriteFile(p.dir + "/hda1.tgz", xz.substr(0, xz.size() / 3));
         }},
        {"not xz data", 32768, 1, 1,
         [](Patch &p) { WriteFile(p.dir + "/hda1.tgz", TextPayload(100000)); }},
        {"volume fills up while unpacking", 1024, 1, 1, [](Patch &) {}},
        {"checksum tool fails after an unpack", 32768, 1, 1,
         [](Patch &) { WriteFile("/tmp/cksum.fail", ""); }},
        {"checksum tool fails after a move", 32768, 0, 30000,
         [](Patch &) { WriteFile("/tmp/cksum.fail", ""); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        InPrivateTmp([&] {
            CksumStandIn();
            Patch p = PatchMake(c.volumeKiB, TextPayload(2 << 20));
            p.version.packageExtractSize = c.packageKB;
            c.spoil(p);
            // Read after spoiling, so the comparison below asks for the very bytes the step was
            // given, damaged or not.
            const std::string archive = ReadFile(p.dir + "/hda1.tgz");
            EXPECT_EQ(-1, UPDTPrepareUpgradeArchive(&p.version, c.isUnpack));
            for (const char *name : {"VemoUpgrade.tar", "VemoUpgrade.tar.gz", "VemoUpgradePackages",
                                     "VemoUpgradeIndexdb.txz"}) {
                EXPECT_FALSE(Exists(p.volume + "/" + name)) << name;
            }
            // After a failed move this holds only if the archive was brought back from the volume;
            // after a failed unpack it must simply not have been touched.
            EXPECT_EQ(archive, ReadFile(p.dir + "/hda1.tgz"));
            EXPECT_TRUE(Exists(p.dir + "/packages/a.spk"));

            // Mended, the same patch folder runs again.
            unlink("/tmp/cksum.fail");
            // The small volume would fail again for lack of room. It is unmounted first, because a
            // second mount would merely be stacked on top of it.
            if (c.volumeKiB < 32768) {
                umount(p.volume.c_str());
                MountVolume(p.volume, 32768);
            }
            // The new archive is tiny, but the sizes in the version stay as they were, so the
            // repeated run takes the same way, unpack or move, as the failed one.
            WriteXz(p.dir + "/hda1.tgz", "mended\n");
            EXPECT_EQ(0, UPDTPrepareUpgradeArchive(&p.version, c.isUnpack));
            EXPECT_EQ(0, VEMOCksumCheckDir(p.volume.c_str()));
        });
    }
}

// Without "hda1.tgz" the step succeeds only with the archive of an earlier
// run in place.
TEST(PrepareUpgradeArchive, MissingArchiveNeedsOneInPlace)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InPrivateTmp([] {
        CksumStandIn();
        Patch p = PatchMake(32768, TextPayload(1 << 20));
        // 1024 + 30000 + 1 + 1 + 10240 = 41266 KiB is more than the volume's 32768, so the archive
        // is moved and the patch folder no longer has a copy.
        p.version.packageExtractSize = 30000; // moved
        ASSERT_EQ(0, UPDTPrepareUpgradeArchive(&p.version, 0));
        ASSERT_FALSE(Exists(p.dir + "/hda1.tgz"));
        // A second run of the same folder finds the archive in the volume.
        EXPECT_EQ(0, UPDTPrepareUpgradeArchive(&p.version, 0));
        EXPECT_TRUE(Exists(p.volume + "/VemoUpgrade.tar.gz"));

        // A run stopped before the moved archive got its manifest line: the
        // line is written and the check accepts it.
        unlink((p.volume + "/checksum.vemo").c_str());
        // A partial unpack next to the complete moved archive must not be taken for the result:
        // the step has to use the moved one and remove this file.
        WriteFile(p.volume + "/VemoUpgrade.tar", "part of an unpack");
        EXPECT_EQ(0, UPDTPrepareUpgradeArchive(&p.version, 0));
        EXPECT_EQ(0, VEMOCksumCheckDir(p.volume.c_str()));
        EXPECT_FALSE(Exists(p.volume + "/VemoUpgrade.tar"));

        // A failing step puts the only copy back, not away.
        const std::string moved = ReadFile(p.volume + "/VemoUpgrade.tar.gz");
        EXPECT_EQ(0, UPDTRemoveUpgradeLeftovers());
        EXPECT_EQ(moved, ReadFile(p.dir + "/hda1.tgz"));
        EXPECT_FALSE(Exists(p.volume + "/VemoUpgrade.tar.gz"));
        // With the returned archive deleted as well, neither folder holds a usable one for the
        // calls below.
        unlink((p.dir + "/hda1.tgz").c_str());

        // An unpacked archive without a manifest that verifies is a part
        // of one; with neither, it fails.
        WriteFile(p.volume + "/VemoUpgrade.tar", "part of an unpack");
        EXPECT_EQ(-1, UPDTPrepareUpgradeArchive(&p.version, 0));
        // The repeated call must fail too, so the first one cannot have turned the partial file
        // into something a later run accepts.
        EXPECT_EQ(-1, UPDTPrepareUpgradeArchive(&p.version, 0));
        EXPECT_EQ(-1, UPDTPrepareUpgradeArchive(nullptr, 0));
    });
}

TEST(RemoveUpgradeLeftovers, RemovesTheUpgradeFilesButTheManifest)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InPrivateTmp([] {
        // The setup puts hda1.tgz, packages and indexdb.txz into the patch folder, but no
        // vemohdpack image and no SAS tool. That difference decides below which files are removed
        // and which go back.
        Patch p = PatchMake(8192, "x");
        const std::string v = p.volume + "/";
        // The content "f" differs from what the setup wrote to the patch folder, so the checks can
        // tell a file that was put back from one that never left.
        for (const char *name : {"VemoUpgrade.tar", "VemoUpgrade.tar.gz", "VemoUpgradeIndexdb.txz",
                                 "VemoUpgradeVemohdpackImg.txz", "checksum.vemo", "other"}) {
            WriteFile(v + name, "f");
        }
        MakeDir(v + "VemoUpgradePackages");
        WriteFile(v + "VemoUpgradePackages/p", "p");
        MakeDir(v + "sas_fw_upgrade_tool");
        WriteFile(v + "sas_fw_upgrade_tool/t", "t");
        EXPECT_EQ(0, UPDTRemoveUpgradeLeftovers());
        for (const char *name :
             {"VemoUpgrade.tar", "VemoUpgrade.tar.gz", "VemoUpgradePackages",
              "VemoUpgradeIndexdb.txz", "VemoUpgradeVemohdpackImg.txz", "sas_fw_upgrade_tool"}) {
            EXPECT_FALSE(Exists(v + name)) << name;
        }
        EXPECT_TRUE(Exists(v + "checksum.vemo"));
        EXPECT_TRUE(Exists(v + "other"));
        // A file whose source is gone from the patch folder was moved from
        // there and is its only copy: it goes back. The others are removed.
        EXPECT_NE("f", ReadFile(p.dir + "/hda1.tgz")); // its source is there: removed
        // Files that go back get their patch folder names again: VemoUpgradeVemohdpackImg.txz
        // becomes vemohdpack_img.txz, while the SAS tool folder has the same name in both places.
        EXPECT_EQ("f", ReadFile(p.dir + "/vemohdpack_img.txz"));
        EXPECT_EQ("t", ReadFile(p.dir + "/sas_fw_upgrade_tool/t"));
        // Still "pkg" and not the volume's "p" file: an existing source folder is neither replaced
        // nor merged.
        EXPECT_EQ("pkg", ReadFile(p.dir + "/packages/a.spk"));
        // With nothing left to remove the call still succeeds, so it can be repeated.
        EXPECT_EQ(0, UPDTRemoveUpgradeLeftovers());
    });
}

} // namespace
