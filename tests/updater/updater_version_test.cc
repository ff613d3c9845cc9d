// Version records and the upgrade-path rule, on version files in temporary
// folders; the rule's message file and update log in a private namespace.
#include <limits.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <string>

#include "log_capture.h"
#include "tests/support/files.h"
#include "tests/support/host_needs.h"
#include "tests/support/isolation.h"
#include "tests/support/loop_image.h"
#include "updater/updater_version.h"

using vemotest::ReadFile;
using vemotest::TempDir;
using vemotest::WriteFile;

namespace {

// The rows below vary this text one key at a time. It yields version 602, that is 6 * 100 + 2.
const char kGoodVersion[] =
    "majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"3\"\nproductversion=\"6.2\"\n"
    "buildnumber=\"7321\"\n";
const char kGoodCapability[] = "unique=\"vemo_x86_ds920\"\n";
// The four sizes differ from one another, so a value stored in the wrong field is noticed.
const char kGoodPatch[] =
    "unique=\"vemo_x86_ds920\"\nmajorversion=\"7\"\nminorversion=\"0\"\nbuildphase=\"1\"\n"
    "productversion=\"7.0\"\nbuildnumber=\"7322\"\nextractsize=\"300000\"\n"
    "packageextractsize=\"2000\"\nindexdbextractsize=\"300\"\nvemohdpackimgextractsize=\"40\"\n";

// An installed system under dir/root.
std::string RootMake(TempDir &dir, const std::string &version, const std::string &capability)
{
    std::string root = dir.path() + "/root";
    // Removing the old tree first keeps a VERSION file of an earlier row from serving a row that
    // wants none.
    vemotest::Sh("rm -rf '" + root + "'; mkdir -p '" + root + "/etc.defaults'");
    // An empty text means that the file is absent, not that it is empty.
    if (!version.empty()) {
        WriteFile(root + "/etc.defaults/VERSION", version);
    }
    WriteFile(root + "/etc.defaults/vemoinfo.conf", capability);
    return root;
}

// kGoodVersion with the line of `key` replaced by `line` ("" drops it).
std::string With(const char *base, const std::string &key, const std::string &line)
{
    // The base text must end with a newline, as the constants above do: each round moves past one
    // newline, and the loop ends at the end of the text.
    std::string out, text = base;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string cur = text.substr(pos, nl - pos);
        pos = nl + 1;
        // rfind with position 0 matches just at the start of the line, and the "=" makes the key
        // match whole. A key that the text lacks is not added; the copy then equals the base.
        if (cur.rfind(key + "=", 0) == 0) {
            if (!line.empty()) {
                out += line + "\n";
            }
        } else {
            out += cur + "\n";
        }
    }
    return out;
}

// The log lines since the last call, one a line.
std::string TakeLog()
{
    // Also called right before the function under test, with the result ignored, to drop lines
    // logged earlier.
    std::string s;
    for (const CapturedLogLine &l : LogCaptureLines()) {
        s += l.text + "\n";
    }
    LogCaptureClear();
    return s;
}

} // namespace

TEST(SysVersion, RecordsAndRefusals)
{
    TempDir dir;
    {
        struct Row {
            std::string version;
            std::string capability;
            int ret;
            int err;
            const char *log; // expected text in the log, "" for none
        };
        const std::string cap = "//etc.defaults/vemoinfo.conf", ver = "//etc.defaults/VERSION";
        // Error 8 stands for a missing or empty unique key in vemoinfo.conf, error 6 for a fault
        // in VERSION. A missing VERSION file is reported like a missing major version. The "bad
        // buildnumber" message ends with build, major and minor as the text that was read, so
        // "abc" appears unchanged.
        const Row rows[] = {
            {kGoodVersion, kGoodCapability, 0, 0, ""},
            {kGoodVersion, "os_name=\"other\"\n", -1, 8, "fail to read company in "},
            {kGoodVersion, "unique=\"\"\n", -1, 8, "fail to read company in "},
            {With(kGoodVersion, "majorversion", ""), kGoodCapability, -1, 6,
             "fail to read major version in "},
            {With(kGoodVersion, "minorversion", ""), kGoodCapability, -1, 6,
             "fail to read minor version in "},
            {With(kGoodVersion, "buildphase", ""), kGoodCapability, -1, 6,
             "fail to read buildphase in "},
            {With(kGoodVersion, "buildnumber", ""), kGoodCapability, -1, 6,
             "fail to read buildnumber in "},
            {With(kGoodVersion, "buildnumber", "buildnumber="), kGoodCapability, -1, 6,
             "fail to read buildnumber in "},
            {With(kGoodVersion, "buildnumber", "buildnumber=\"0\""), kGoodCapability, -1, 6,
             "bad buildnumber or version of system in ["},
            {With(kGoodVersion, "buildnumber", "buildnumber=\"abc\""), kGoodCapability, -1, 6,
             ": abc, 6, 2"},
            {With(kGoodVersion, "majorversion", "majorversion=\"0\""), kGoodCapability, -1, 6,
             ": 7321, 0, 2"},
            {With(kGoodVersion, "majorversion", "majorversion=\"\""), kGoodCapability, -1, 6,
             ": 7321, , 2"},
            {"", kGoodCapability, -1, 6, "fail to read major version in "},
        };
        for (const Row &r : rows) {
            SCOPED_TRACE(r.version + r.capability);
            std::string root = RootMake(dir, r.version, r.capability);
            UPDT_SYS_VERSION sys;
            // A fill other than zero exposes fields that the function leaves unset; zeroed memory
            // could pass for an empty string or a real 0.
            memset(&sys, 0x5A, sizeof(sys));
            int err = -7;
            TakeLog();
            EXPECT_EQ(r.ret, UPDTGetSysVersion(root.c_str(), &sys, &err));
            // On success the error code must not be touched, so -7 has to survive.
            EXPECT_EQ(r.ret ? r.err : -7, err);
            std::string log = TakeLog();
            if (*r.log) {
                EXPECT_NE(std::string::npos, log.find(r.log)) << log;
            } else {
                EXPECT_EQ("", log);
            }
            if (r.ret == 0) {
                EXPECT_EQ(602, sys.version);
                EXPECT_EQ(7321, sys.buildNumber);
                EXPECT_EQ(3, sys.buildPhase);
                EXPECT_STREQ("6.2", sys.productVersion);
                EXPECT_STREQ("vemo_x86_ds920", sys.unique);
                // The capability text has no os_name line, so this is the default name.
                EXPECT_STREQ("VXR", sys.osName);
            }
        }
        // A null argument gives -1 and a log line but sets no error code: err is still 0 after the
        // three calls.
        int err = 0;
        UPDT_SYS_VERSION sys;
        EXPECT_EQ(-1, UPDTGetSysVersion(nullptr, &sys, &err));
        EXPECT_EQ(-1, UPDTGetSysVersion("/", nullptr, &err));
        EXPECT_EQ(-1, UPDTGetSysVersion("/", &sys, nullptr));
        EXPECT_EQ(0, err);
        EXPECT_NE(std::string::npos, TakeLog().find("bad parameters"));
    }
}

// Values cut to their buffers, the minor version taken modulo 100, the
// operating-system name.
TEST(SysVersion, CutValuesAndDerivedFields)
{
    TempDir dir;
    std::string version = With(kGoodVersion, "minorversion", "minorversion=\"105\"");
    version = With(version.c_str(), "buildnumber", "buildnumber=\"123456789012\"");
    // The product version is optional: without it the call succeeds and the field is an empty
    // string.
    version = With(version.c_str(), "productversion", "");
    std::string root =
        RootMake(dir, version, std::string(kGoodCapability) + "os_name=\"ABCDEFGHIJK\"\n");
    UPDT_SYS_VERSION sys;
    int err = 0;
    ASSERT_EQ(0, UPDTGetSysVersion(root.c_str(), &sys, &err));
    EXPECT_EQ(105, sys.minorVersion);
    // The full minor version 105 is kept in its own field, while the combined number takes 105 %
    // 100: 6 * 100 + 5 = 605.
    EXPECT_EQ(605, sys.version);
    // The first eight digits of 123456789012 are kept; the operating-system name below is likewise
    // cut from eleven letters to eight.
    EXPECT_EQ(12345678, sys.buildNumber);
    EXPECT_STREQ("", sys.productVersion);
    EXPECT_STREQ("ABCDEFGH", sys.osName);
}

TEST(PatchVersion, RecordsAndRefusals)
{
    TempDir dir;
    {
        const std::string patch = dir.path() + "/patch", file = patch + "/VERSION";
        const std::string elsewhere = dir.path() + "/elsewhere";
        // The target of the symlink row holds a good text, so that row can fail just because
        // VERSION is a link.
        WriteFile(elsewhere, kGoodPatch);
        struct Row {
            const char *name;
            // Prepares VERSION in a patch folder that has just been emptied; the "missing" row
            // does nothing here.
            std::function<void()> make;
            int ret;
            int err;
            // A null pointer marks a row that must succeed, "" a refusal that logs nothing, and
            // other text a refusal with exactly one log line containing it.
            const char *log;
        };
        auto text = [&](std::string t, mode_t mode = 0644) {
            // Captures by value, because the parameters of the outer lambda are gone by the time
            // the row runs.
            return [=] {
                WriteFile(file, t, mode);
                // The umask can take bits from the mode given at creation; chmod sets it exactly,
                // which the 0244 row needs.
                chmod(file.c_str(), mode);
            };
        };
        // Error 9 is for a missing or empty unique key, error 7 for the other refusals. The 0244
        // file can be read by group and others but not by its owner, and is refused for its mode
        // bits, which would not keep root from opening it.
        const Row rows[] = {
            {"good", text(kGoodPatch), 0, 0, nullptr},
            {"missing", [] {}, -1, 7, "the file ["},
            {"empty", text(""), -1, 7, "the file ["},
            {"directory", [&] { mkdir(file.c_str(), 0755); }, -1, 7, "the file ["},
            {"symlink", [&] { symlink(elsewhere.c_str(), file.c_str()); }, -1, 7, "the file ["},
            {"owner cannot read", text(kGoodPatch, 0244), -1, 7, "the file ["},
            {"no unique", text(With(kGoodPatch, "unique", "")), -1, 9, ""},
            {"empty unique", text(With(kGoodPatch, "unique", "unique=\"\"")), -1, 9, ""},
            {"no major", text(With(kGoodPatch, "majorversion", "")), -1, 7,
             "Fail to read new major version"},
            {"no minor", text(With(kGoodPatch, "minorversion", "")), -1, 7,
             "Fail to read new minor version"},
            {"no phase", text(With(kGoodPatch, "buildphase", "")), -1, 7,
             "Fail to read new build phase"},
            {"no build", text(With(kGoodPatch, "buildnumber", "")), -1, 7,
             "Fail to read new build number"},
            {"no extract", text(With(kGoodPatch, "extractsize", "")), -1, 7,
             "Fail to get patch size"},
            {"no package", text(With(kGoodPatch, "packageextractsize", "")), -1, 7,
             "Fail to get package size"},
            {"no indexdb", text(With(kGoodPatch, "indexdbextractsize", "")), -1, 7,
             "Fail to get indexdb size"},
            {"no hdpack", text(With(kGoodPatch, "vemohdpackimgextractsize", "")), -1, 7,
             "Fail to get vemohdpack size"},
            {"build 0", text(With(kGoodPatch, "buildnumber", "buildnumber=\"0\"")), -1, 7,
             "bad buildnumber or version of patch in ["},
            {"major 0", text(With(kGoodPatch, "majorversion", "majorversion=\"x\"")), -1, 7,
             ": 7322, x, 0"},
            {"no product version", text(With(kGoodPatch, "productversion", "")), 0, 0, nullptr},
        };
        for (const Row &r : rows) {
            SCOPED_TRACE(r.name);
            // Rows leave a file, a directory or a link under the same name, so the folder is made
            // anew for each.
            vemotest::Sh("rm -rf '" + patch + "'; mkdir -p '" + patch + "'");
            r.make();
            UPDT_PATCH_VERSION pv;
            memset(&pv, 0x5A, sizeof(pv));
            int err = -7;
            TakeLog();
            EXPECT_EQ(r.ret, UPDTGetPatchVersion(patch.c_str(), &pv, &err));
            EXPECT_EQ(r.ret ? r.err : -7, err);
            std::string log = TakeLog();
            if (!r.log) {
                EXPECT_EQ(7322, pv.buildNumber);
                // 7 * 100 + 0, the same scheme as for the installed system.
                EXPECT_EQ(700, pv.version);
                EXPECT_EQ(300000, pv.extractSize);
                EXPECT_EQ(2000, pv.packageExtractSize);
                EXPECT_EQ(300, pv.indexdbExtractSize);
                EXPECT_EQ(40, pv.vemohdpackImgExtractSize);
            } else if (*r.log) {
                // The file check comes before any key is read: one line only.
                EXPECT_NE(std::string::npos, log.find(r.log)) << log;
                EXPECT_EQ(1, std::count(log.begin(), log.end(), '\n')) << log;
            } else {
                EXPECT_EQ("", log);
            }
        }
        // Sizes beyond 64 bits stay at the largest value.
        WriteFile(file, With(kGoodPatch, "extractsize", "extractsize=\"99999999999999999999999\""));
        UPDT_PATCH_VERSION pv;
        int err = 0;
        ASSERT_EQ(0, UPDTGetPatchVersion(patch.c_str(), &pv, &err));
        // The value is held at the limit rather than wrapped, so a huge size cannot turn into a
        // small or negative one.
        EXPECT_EQ(LLONG_MAX, pv.extractSize);
    }
}

// The upgrade-path rule; its message file and update log on a private /tmp
// and /var/log.
TEST(UpgradePath, Table)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    EXPECT_TRUE(vemotest::PassesIsolated({.ipc = true}, [&] {
        ASSERT_EQ(0, mount("tmpfs", "/tmp", "tmpfs", 0, nullptr));
        ASSERT_EQ(0, mount("tmpfs", "/var/log", "tmpfs", 0, nullptr));
        struct Row {
            int major, minor, build;
            const char *product;
            int patchMajor, patchBuild;
            // Two flags: run from the installer ramdisk, and a build equal to the installed one is
            // acceptable.
            int installer, sameBuild;
            int ret, err;
            const char *text; // extramsg, or the update-log line
        };
        // Error 20 asks for an intermediate upgrade, 10 means the patch build is not new enough,
        // and 13 comes up where one side has major version 1. The steps go one at a time: build
        // 5564 is sent to 5.2-5565, and build 5565 is then sent to 6.0-7321. The first row shows
        // that the build counts and not the name: 6.2 with build 7320 is still sent to 6.0-7321.
        // Both flags together do not admit an older build, as 7399 over 7400 shows.
        const Row rows[] = {
            {6, 2, 7320, "6.2", 7, 7400, 0, 0, -1, 20, "Please upgrade to VXR 6.0-7321 first."},
            {6, 2, 7321, "6.2", 7, 7321, 0, 0, -1, 10, nullptr},
            {6, 2, 7321, "6.2", 7, 7322, 0, 0, 0, 0,
             "Upgrade from version 6.2.7321 to version 7.0.7322"},
            {5, 2, 5564, "5.2", 7, 7400, 0, 0, -1, 20, "Please upgrade to VXR 5.2-5565 first."},
            {5, 2, 5565, "5.2", 7, 7400, 0, 0, -1, 20, "Please upgrade to VXR 6.0-7321 first."},
            {4, 3, 4000, "4.3", 7, 7400, 0, 0, -1, 20, "Please upgrade to VXR 5.0 first."},
            {4, 2, 4000, "4.2", 7, 7400, 0, 0, -1, 20, "Please upgrade to VXR 4.3 first."},
            {2, 0, 1000, "2.0", 7, 7400, 0, 0, -1, 20, "Please upgrade to VXR 2.1 first."},
            {1, 9, 1000, "1.9", 7, 7400, 0, 0, -1, 13, nullptr},
            {6, 2, 7321, "6.2", 1, 7400, 0, 0, -1, 13, nullptr},
            // The same build: refused in the installed system, allowed from
            // the installer ramdisk or with the same-build flag.
            {6, 2, 7400, "6.2", 7, 7400, 1, 0, 0, 0,
             "Upgrade from version 6.2.7400 to version 7.0.7400"},
            {6, 2, 7400, "6.2", 7, 7400, 0, 1, 0, 0,
             "Upgrade from version 6.2.7400 to version 7.0.7400"},
            {6, 2, 7400, "6.2", 7, 7399, 1, 1, -1, 10, nullptr},
            // The installer ramdisk knows no intermediate upgrade.
            {5, 2, 5000, "5.2", 7, 7400, 1, 0, 0, 0,
             "Upgrade from version 5.2.5000 to version 7.0.7400"},
            {6, 2, 7321, "", 7, 7322, 0, 0, 0, 0,
             "Upgrade from version 6.2.3.7321 to version 7.0.7322"},
        };
        for (const Row &r : rows) {
            SCOPED_TRACE(std::to_string(r.major) + "." + std::to_string(r.minor) + "-" +
                         std::to_string(r.build) + " -> " + std::to_string(r.patchBuild));
            // The checks below also test that the files are absent, so nothing of the previous row
            // may remain.
            unlink("/tmp/update.message");
            unlink("/var/log/vemoupdate.log");
            UPDT_SYS_VERSION sys = {};
            sys.majorVersion = r.major;
            sys.minorVersion = r.minor;
            sys.version = r.major * 100 + r.minor;
            sys.buildNumber = r.build;
            // Shows up in the last row alone: with an empty product version the log builds the
            // name from major, minor and phase, 6.2.3, and then adds the build number.
            sys.buildPhase = 3;
            snprintf(sys.productVersion, sizeof(sys.productVersion), "%s", r.product);
            UPDT_PATCH_VERSION patch = {};
            patch.majorVersion = r.patchMajor;
            patch.version = r.patchMajor * 100;
            patch.buildNumber = r.patchBuild;
            snprintf(patch.productVersion, sizeof(patch.productVersion), "7.0");
            int err = -7;
            EXPECT_EQ(r.ret, UPDTCheckUpgradePath(&sys, &patch, r.installer, r.sameBuild, &err));
            EXPECT_EQ(r.ret ? r.err : -7, err);
            std::string message = ReadFile("/tmp/update.message");
            std::string log = ReadFile("/var/log/vemoupdate.log");
            // Error 20 is the one outcome that writes the message file, and its content is
            // compared whole; after any other outcome the file must not exist.
            if (r.err == 20) {
                EXPECT_EQ(std::string("extramsg=\"") + r.text + "\"\n", message);
            } else {
                EXPECT_FALSE(vemotest::PathExists("/tmp/update.message"));
            }
            // The update log gets its line when the upgrade is accepted. The tab before the text
            // and the newline after it make sure that the message is matched to its end.
            if (r.ret == 0) {
                EXPECT_NE(std::string::npos, log.find(std::string("\t") + r.text + "\n")) << log;
            } else {
                EXPECT_FALSE(vemotest::PathExists("/var/log/vemoupdate.log"));
            }
        }
        // A message file that cannot be written does not change the answer.
        unlink("/tmp/update.message");
        // A directory in the place of the file makes opening it for writing fail, even for root.
        // mkdir needs the name to be free, hence the unlink before it.
        ASSERT_EQ(0, mkdir("/tmp/update.message", 0755));
        UPDT_SYS_VERSION sys = {};
        sys.majorVersion = 6;
        sys.version = 602;
        // Below 7321, so the rule again asks for an intermediate upgrade and tries to write its
        // message.
        sys.buildNumber = 7000;
        UPDT_PATCH_VERSION patch = {};
        patch.majorVersion = 7;
        patch.buildNumber = 7400;
        int err = 0;
        EXPECT_EQ(-1, UPDTCheckUpgradePath(&sys, &patch, 0, 0, &err));
        EXPECT_EQ(20, err);
        EXPECT_EQ(-1, UPDTCheckUpgradePath(nullptr, &patch, 0, 0, &err));
        // The null system version is refused with -1, and err still reads 20 from the call before.
        EXPECT_EQ(20, err);
    }));
}

TEST(BuildPhase, Compare)
{
    struct Row {
        const char *a, *b;
        int expected;
    };
    // Parts between dots are compared in turn and the first difference decides, so 1.rc is above
    // 1.beta.5 although it is shorter. Words go by the alphabet, and a number is above a word: 1.0
    // is above 1.alpha. If one text runs out first it is the lower one, which also puts the empty
    // text lowest. A null on either side gives 0, the same answer as equality, so callers cannot
    // tell the two apart.
    const Row rows[] = {
        {"1.beta", "1.rc", -1},  {"2", "1.9", 1},   {"1.0", "1.alpha", 1}, {"1.rc", "1.rc", 0},
        {"", "x", -1},           {"x", "", 1},      {"1.2", "1.2.1", -1},  {"1.2.1", "1.2", 1},
        {"1.rc", "1.beta.5", 1}, {nullptr, "1", 0}, {"1", nullptr, 0},     {"alpha", "beta", -1},
    };
    for (const Row &r : rows) {
        // A std::string must not be built from a null pointer, so the null rows are given a
        // printable name.
        SCOPED_TRACE(std::string(r.a ? r.a : "NULL") + " vs " + (r.b ? r.b : "NULL"));
        EXPECT_EQ(r.expected, UPDTParseBuildPhase(r.a, r.b));
    }
    // Only the first 31 characters count.
    std::string cutA = "1." + std::string(29, '0') + "5";
    // "1." and 29 zeros make 31 characters, so the differing 5 and 6 are the 32nd and fall outside
    // the comparison.
    std::string cutB = "1." + std::string(29, '0') + "6";
    EXPECT_EQ(0, UPDTParseBuildPhase(cutA.c_str(), cutB.c_str()));
}
