/*
 * Checks how the updater turns its command line into settings, a mode and an exit code. A helper
 * puts the process-wide settings back to fixed values, parses a list of words and fills a command
 * structure, so the cases don't depend on what an earlier one left behind. Results that end the
 * program early (help, bad input, BIOS, factory) go on to UPDTImmediateRun. A finished parse goes
 * through UPDTModeChoose, and in some cases on to UPDTModeRun. Messages are checked through the
 * log capture, which has to be cleared before the call under test.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "tests/support/files.h"
#include "tests/support/host_needs.h"
#include "tests/support/isolation.h"
#include "updater/updater_main.h"
#include "updater/updater_settings.h"
#include "updater/updater_util.h"

namespace {

using namespace vemotest;

// The parser writes into globals that outlive a call, so each parse has to start from known
// values. The table below relies on them: a row that expects "/volume1" or "enu" says that the
// words left that setting alone.
void ResetSettings(int emmc)
{
    snprintf(szUpdateVolume, sizeof szUpdateVolume, "/volume1");
    snprintf(szLanguage, sizeof szLanguage, "enu");
    szUpdaterDir[0] = '\0';
    szProgramPath[0] = '\0';
    isGroupUpdate = 0;
    isInstallerMode = 0;
    isEmmcBoot = emmc;
}

// Parses a command line given as words; argv[0] is "updater".
UPDT_PARSE_RESULT Parse(std::vector<std::string> words, UPDT_CMDLINE *pCmd, int emmc = 0)
{
    ResetSettings(emmc);
    *pCmd = {};
    // The program name goes in before any pointer is taken, because an insert may move the strings
    // and leave earlier pointers dangling.
    words.insert(words.begin(), "/upd@te/updater");
    std::vector<char *> argv;
    for (std::string &w : words) {
        argv.push_back(w.data());
    }
    // The array ends in a null pointer as main's argv does, but the count passed on leaves it out:
    // for {"-q"} the count is 2 and the array holds 3 entries. The pointers lead into the by-value
    // words and are good only until this function returns.
    argv.push_back(nullptr);
    return UPDTCmdLineParse(static_cast<int>(words.size()), argv.data(), pCmd);
}

// Order matters in these rows. With emmc set, "-g" after "-v /volume2" turns the volume into
// "/tmp", while "-g" before it lets "/volume2" stand. The first word that ends the parse decides
// the result: "-h -q" is help, "-q -h" a bad option. A language is cut to 7 characters, and an
// empty one keeps "enu".
TEST(CmdLineParse, SettingsFromTheWords)
{
    struct {
        std::vector<std::string> words;
        int emmc;
        UPDT_PARSE_RESULT result;
        std::string volume;
        const char *language;
        // The folder is the second word after the program name, wherever the option stands: "-x -b
        // /patch" gives "-b", and "-b /patch" gives "/patch".
        const char *updaterDir;
    } cases[] = {
        {{}, 0, UPDT_PARSE_DONE, "/volume1", "enu", ""},
        {{"-g", "-v", "/volume2"}, 1, UPDT_PARSE_DONE, "/volume2", "enu", ""},
        {{"-v", "/volume2", "-g"}, 1, UPDT_PARSE_DONE, "/tmp", "enu", ""},
        {{"-v", "/volume2", "-g"}, 0, UPDT_PARSE_DONE, "/volume2", "enu", ""},
        {{"-l", ""}, 0, UPDT_PARSE_DONE, "/volume1", "enu", ""},
        {{"-l", "abcdefghi"}, 0, UPDT_PARSE_DONE, "/volume1", "abcdefg", ""},
        // A volume that names no volume or does not fit is refused whole.
        {{"-v", std::string(40, 'v')}, 0, UPDT_PARSE_BAD_VOLUME, "/volume1", "enu", ""},
        {{"-v", "/volume1" + std::string(4992, '1')},
         0,
         UPDT_PARSE_BAD_VOLUME,
         "/volume1",
         "enu",
         ""},
        {{"-v", ""}, 0, UPDT_PARSE_BAD_VOLUME, "/volume1", "enu", ""},
        {{"-v", "/"}, 0, UPDT_PARSE_BAD_VOLUME, "/volume1", "enu", ""},
        {{"-v", "/volme2"}, 0, UPDT_PARSE_BAD_VOLUME, "/volume1", "enu", ""},
        {{"-v", "volume2"}, 0, UPDT_PARSE_BAD_VOLUME, "/volume1", "enu", ""},
        {{"-v", "/volume2\n", "-h"}, 0, UPDT_PARSE_BAD_VOLUME, "/volume1", "enu", ""},
        {{"-r", "/tmp"}, 0, UPDT_PARSE_BAD_VOLUME, "/volume1", "enu", ""},
        {{"-v", "/volumeUSB1"}, 0, UPDT_PARSE_DONE, "/volumeUSB1", "enu", ""},
        {{"-r", "/volume3"}, 0, UPDT_PARSE_DONE, "/volume3", "enu", ""},
        {{"-x", "-b", "/patch"}, 0, UPDT_PARSE_BIOS, "/volume1", "enu", "-b"},
        {{"-b", "/patch", "-h"}, 0, UPDT_PARSE_BIOS, "/volume1", "enu", "/patch"},
        {{"-f", "/patch"}, 0, UPDT_PARSE_FACTORY, "/volume1", "enu", "/patch"},
        {{"-fX"}, 0, UPDT_PARSE_FACTORY, "/volume1", "enu", ""}, // no second word
        {{"-h", "-q"}, 0, UPDT_PARSE_HELP, "/volume1", "enu", ""},
        {{"-q", "-h"}, 0, UPDT_PARSE_BAD_OPTION, "/volume1", "enu", ""},
        {{"-v"}, 0, UPDT_PARSE_BAD_OPTION, "/volume1", "enu", ""},
        {{"-k", "middle", "-h"}, 0, UPDT_PARSE_BAD_HOOK, "/volume1", "enu", ""},
    };
    for (const auto &c : cases) {
        std::string line;
        for (const std::string &w : c.words) {
            line += " [" + w + "]";
        }
        UPDT_CMDLINE cmd;
        EXPECT_EQ(Parse(c.words, &cmd, c.emmc), c.result) << line;
        EXPECT_EQ(szUpdateVolume, c.volume) << line;
        EXPECT_STREQ(szLanguage, c.language) << line;
        EXPECT_STREQ(szUpdaterDir, c.updaterDir) << line;
    }
}

TEST(CmdLineParse, SwitchesAndArguments)
{
    UPDT_CMDLINE cmd;
    // 9 + 60 = 69 characters, more than the volume setting holds.
    std::string longPatch = "/volume1/" + std::string(60, 'p');
    // "-d" comes after "-r /volume2", so the volume setting ends up with the start of the patch
    // path. "-k" may be given twice, and both hooks are then set.
    ASSERT_EQ(Parse({"-g", "-x", "-s", "-i", "-p", "-r", "/volume2", "-k", "post", "-k", "pre",
                     "-a", std::string(40, 'a'), "-d", longPatch},
                    &cmd),
              UPDT_PARSE_DONE);
    EXPECT_EQ(isGroupUpdate, 1);
    EXPECT_EQ(cmd.run.isExtract, 1);
    EXPECT_EQ(cmd.run.isStageS, 1);
    EXPECT_EQ(cmd.run.isKeepMigration, 1);
    EXPECT_EQ(cmd.run.isSmallUpdate, 1);
    EXPECT_EQ(cmd.isPrecheck, 1);
    EXPECT_STREQ(szProgramPath, "/upd@te/updater");
    EXPECT_EQ(cmd.isHookPre, 1);
    EXPECT_EQ(cmd.isHookPost, 1);
    EXPECT_EQ(cmd.isRecoverCheck, 1);
    EXPECT_EQ(std::string(cmd.szRecoverRoot), std::string(31, 'a'));
    EXPECT_EQ(cmd.isVersionCheck, 1);
    // The volume setting keeps 31 characters; the patch folder is read whole.
    EXPECT_EQ(std::string(szUpdateVolume), longPatch.substr(0, 31));
    EXPECT_EQ(std::string(cmd.szPatchDir), longPatch);

    // The stored character is the '?' that getopt returns for an unknown option, not the 'q' that
    // was typed.
    ASSERT_EQ(Parse({"-q"}, &cmd), UPDT_PARSE_BAD_OPTION);
    EXPECT_EQ(cmd.chBadOption, '?');
}

// The rows pair up options to fix their precedence: "-d" wins over "-a", "-a" over "-p", "-p" over
// "-k", and the pre hook over the post hook whatever their order. In the installer, the pre-check
// and the hooks fall back to a plain upgrade.
TEST(ModeChoose, InstalledSystemAndInstallerRamdisk)
{
    struct {
        std::vector<std::string> words;
        UPDT_MODE installed;
        UPDT_MODE installer;
    } cases[] = {
        {{}, UPDT_MODE_UPGRADE, UPDT_MODE_UPGRADE},
        {{"-d", "/p", "-a", "/r"}, UPDT_MODE_REFUSE_VERSION, UPDT_MODE_VERSION_CHECK},
        {{"-a", "/r", "-p"}, UPDT_MODE_RECOVER_CHECK, UPDT_MODE_RECOVER_CHECK},
        {{"-k", "post", "-p"}, UPDT_MODE_PRECHECK, UPDT_MODE_UPGRADE},
        {{"-k", "post", "-k", "pre"}, UPDT_MODE_HOOK_PRE, UPDT_MODE_UPGRADE},
        {{"-k", "post"}, UPDT_MODE_HOOK_POST, UPDT_MODE_UPGRADE},
        {{"-x", "-g", "-v", "/volume2"}, UPDT_MODE_UPGRADE, UPDT_MODE_UPGRADE},
    };
    for (const auto &c : cases) {
        UPDT_CMDLINE cmd;
        ASSERT_EQ(Parse(c.words, &cmd), UPDT_PARSE_DONE);
        EXPECT_EQ(UPDTModeChoose(&cmd, 0), c.installed) << testing::PrintToString(c.words);
        EXPECT_EQ(UPDTModeChoose(&cmd, 1), c.installer) << testing::PrintToString(c.words);
    }
}

TEST(ImmediateRun, BadOptionsWriteTheAnalysisRecordAndExitMinusOne)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    // The body reports by returning text, empty for success, which is compared outside the
    // isolated run.
    std::string failure = CheckIsolated({.tmpfs = {{"/tmp"}}}, [] {
        struct {
            std::vector<std::string> words;
            const char *log;
        } cases[] = {
            {{"-q"}, "updater: invalid option [?]"},
            {{"-v"}, "updater: invalid option [?]"},
            {{"-k", "middle"}, "updater: invalid option for -k [pre/post]"},
            {{"-r", "/"}, "updater: invalid volume for -r"},
        };
        for (const auto &c : cases) {
            // A different record is planted first, so the expected one can only come from this
            // run.
            UPDTFileWriteLocked(UPDT_PROGRESS_FILE, "P:100:      ", 0);
            LogCaptureClear();
            UPDT_CMDLINE cmd;
            // Parse fills the structure before UPDTImmediateRun is entered, since arguments are
            // evaluated before the call; the other argument is just its address.
            int code = UPDTImmediateRun(Parse(c.words, &cmd), &cmd);
            if (code != -1) {
                return "exit " + std::to_string(code);
            }
            if (ReadFile(UPDT_PROGRESS_FILE) != "A:-21:      ") {
                return "progress " + ReadFile(UPDT_PROGRESS_FILE);
            }
            auto lines = LogCaptureLines();
            // The volume check may log its own debug line first.
            if (lines.empty() || lines.back().text.find("updater_main_parse.cc:") != 0 ||
                !LogCaptureHasSuffix(std::string(" ") + c.log)) {
                return "log " + (lines.empty() ? std::string("none") : lines.back().text);
            }
        }
        // A bare "" would not compile here: all returns of a lambda without a declared type must
        // have the same type, std::string.
        return std::string();
    });
    EXPECT_EQ(failure, "");
}

// In the first case the folder tried is "-b", not "/patch", because of how the parser picks the
// word.
TEST(ImmediateRun, FolderOfBiosAndFactoryThatCannotBeEnteredExitsThree)
{
    for (auto words :
         {std::vector<std::string>{"-x", "-b", "/patch"},
          std::vector<std::string>{"-f", "/nonexistent-patch"}, std::vector<std::string>{"-fX"}}) {
        LogCaptureClear();
        UPDT_CMDLINE cmd;
        UPDT_PARSE_RESULT parsed = Parse(words, &cmd);
        EXPECT_EQ(UPDTImmediateRun(parsed, &cmd), 3) << testing::PrintToString(words);
        EXPECT_TRUE(LogCaptureHasSuffix("fail to chdir, errno = 2, No such file or directory"))
            << testing::PrintToString(words);
    }
}

TEST(ImmediateRun, HelpPrintsBannerAndUsage)
{
    testing::internal::CaptureStdout();
    UPDT_CMDLINE cmd;
    EXPECT_EQ(UPDTImmediateRun(Parse({"-h"}, &cmd), &cmd), 0);
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    // Compared byte for byte, so any change to the usage text has to be made here too.
    std::string expected = "updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]\n"
                           " -g: for group update\n"
                           " -v: specify an avaible volume for upgrade task.\n"
                           " -x: decompress hda1.tgz to VemoUpgrade.tar, default to mv hda1.tgz to "
                           "VemoUpgrade.tar.gz\n"
                           " -d: specify an upd@ter path and check version of system on disk.\n"
                           " -a: check the recover patch is available or not.\n"
                           " -k: execute pre/post hook\n"
                           " -f: update factory partition.\n"
                           " -b: update bios.\n";
    ASSERT_GT(out.size(), expected.size());
    size_t bannerEnd = out.find('\n');
    // The banner line is 59 characters, which puts its newline at index 59. Without a newline,
    // npos + 1 wraps to 0 and the next check compares the whole output instead of throwing.
    EXPECT_EQ(bannerEnd, 19u + 4u + 36u);
    EXPECT_EQ(out.substr(bannerEnd + 1), expected);
}

TEST(ModeRun, VersionComparisonRefusedInTheInstalledSystem)
{
    LogCaptureClear();
    UPDT_CMDLINE cmd;
    // The parse itself succeeds; the refusal comes from the mode chosen for an installed system,
    // given as 0 below.
    ASSERT_EQ(Parse({"-d", "/volume1/upd@te"}, &cmd), UPDT_PARSE_DONE);
    EXPECT_EQ(UPDTModeRun(UPDTModeChoose(&cmd, 0), "/upd@te/updater", &cmd), -1);
    EXPECT_TRUE(LogCaptureHasSuffix("Bad parameters: is network install: 0"));
}

} // namespace

namespace {

// The argument of "-a" is a root folder, and the patch is looked for in .vemo/patch below it, as
// the logged path shows.
TEST(ModeRun, RecoveryPatchThatFailsVerification)
{
    LogCaptureClear();
    UPDT_CMDLINE cmd;
    ASSERT_EQ(Parse({"-a", "/nonexistent-root"}, &cmd), UPDT_PARSE_DONE);
    EXPECT_EQ(UPDTModeRun(UPDTModeChoose(&cmd, 0), "/upd@te/updater", &cmd), -1);
    EXPECT_TRUE(
        LogCaptureHasSuffix("fail to verify recover patch at /nonexistent-root/.vemo/patch"));
}

// The pre-check and the hooks run in the appliance sandbox only
// (tests/sandbox/precheck_test.cc, tests/sandbox/hooks_test.cc): they read
// and write fixed paths.

} // namespace
