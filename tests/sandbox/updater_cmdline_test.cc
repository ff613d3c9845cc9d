// The real static updater's command line in the appliance sandbox: the
// usage, the refusals with their exit codes and progress records, and the
// boundary files at their fixed paths.
#include "fixture/sandbox_test.h"
#include "sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <syslog.h>
#include <unistd.h>

#include <ctime>
#include <regex>

using sandbox::Appliance;
using sandbox::RunResult;

namespace {

constexpr char kProgress[] = "/tmp/update.progress";
// Twelve bytes: the six of "A:-21:" and six blanks. The overwrite test below depends on this
// length.
constexpr char kBadOptionRecord[] = "A:-21:      ";

// Each test makes its own Appliance, and the loops make one per case, so a progress file or log
// from one case cannot satisfy the checks of the next.
class UpdaterCmdline : public sandbox::SandboxTest {};

TEST_F(UpdaterCmdline, HelpPrintsTheBannerAndTheNineUsageLines)
{
    Appliance app;
    RunResult r = app.Run({"-h"});
    EXPECT_EQ(r.status, 0) << r.err;
    size_t eol = r.out.find('\n');
    // Without this stop, a missing newline would make eol + 1 wrap to 0 below, and the whole
    // output would be compared as the usage text.
    ASSERT_NE(eol, std::string::npos) << r.out;
    EXPECT_TRUE(std::regex_match(r.out.substr(0, eol),
                                 std::regex("Copyright \\(c\\) 2000-[0-9]{4}, Vemo Systems\\. All "
                                            "rights reserved\\.")))
        << r.out.substr(0, eol);
    EXPECT_EQ(r.out.substr(eol + 1),
              "updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]\n"
              " -g: for group update\n"
              " -v: specify an avaible volume for upgrade task.\n"
              " -x: decompress hda1.tgz to VemoUpgrade.tar, default to mv hda1.tgz to "
              "VemoUpgrade.tar.gz\n"
              " -d: specify an upd@ter path and check version of system on disk.\n"
              " -a: check the recover patch is available or not.\n"
              " -k: execute pre/post hook\n"
              " -f: update factory partition.\n"
              " -b: update bios.\n");
    EXPECT_FALSE(app.Exists(kProgress));
    // "-h" acts as soon as it is parsed: a bad option after it is never seen.
    RunResult early = app.Run({"-h", "-z"});
    EXPECT_EQ(early.status, 0);
    EXPECT_EQ(early.out, r.out);
    EXPECT_FALSE(app.Exists(kProgress));
}

struct Refusal {
    std::vector<std::string> args;
    const char *message;
};

// An exit with -1 reaches the parent as 255, since only the low eight bits of the status are kept.
// "Pre" shows that the word after "-k" is compared by case, and "-k post -q" that a valid hook
// does not save a command line with a bad option after it.
TEST_F(UpdaterCmdline, BadOptionsExitMinusOneWithRecordA21)
{
    const Refusal cases[] = {
        {{"-z"}, "updater: invalid option [?]"},
        {{"-x", "-v"}, "updater: invalid option [?]"}, // missing argument
        {{"-k", "bogus"}, "updater: invalid option for -k [pre/post]"},
        {{"-k", "Pre"}, "updater: invalid option for -k [pre/post]"},
        {{"-x", "-k", "post", "-q"}, "updater: invalid option [?]"},
        {{"-b"}, "updater: invalid option [?]"}, // "-b" and "-f" still take an argument
        {{"-f"}, "updater: invalid option [?]"},
    };
    for (const Refusal &c : cases) {
        Appliance app;
        RunResult r = app.Run(c.args);
        // Only the first two words go into the label, which is used just for failure messages.
        std::string name = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        EXPECT_EQ(r.status, 255) << name;
        EXPECT_EQ(r.code, -1) << name;
        EXPECT_EQ(app.ReadFile(kProgress), kBadOptionRecord) << name;
        // The file's content alone could not show a second, identical write; the list of locked
        // writes proves that there was exactly one.
        EXPECT_EQ(r.LockedWrites(kProgress), std::vector<std::string>{kBadOptionRecord}) << name;
        const sandbox::LogLine *line = r.FindLog(c.message);
        // The priority is read through this pointer, so a missing line has to end the test here,
        // along with the cases still to come.
        ASSERT_NE(line, nullptr) << name << "\n" << r.LogText();
        EXPECT_EQ(line->priority, LOG_ERR);
        EXPECT_TRUE(r.Logged("Start of the updater...")) << r.LogText();
    }
}

TEST_F(UpdaterCmdline, ProgressRecordGoesOverTheStartOfALongerFileWithoutTruncating)
{
    Appliance app;
    app.WriteFile(kProgress, "P:100:      \nleft from before");
    // Old and new record are both 12 bytes long, so the newline at offset 12 and the text after it
    // survive.
    EXPECT_EQ(app.Run({"-z"}).status, 255);
    EXPECT_EQ(app.ReadFile(kProgress), "A:-21:      \nleft from before");
    // Over a longer record the tail of blanks stays behind the shorter one.
    app.WriteFile(kProgress, "P:100000:      ");
    // The old record has 15 bytes and the new one covers 12, so three old blanks follow its own
    // six, making nine.
    EXPECT_EQ(app.Run({"-k", "x"}).status, 255);
    std::string after = app.ReadFile(kProgress);
    EXPECT_EQ(after, "A:-21:         ");
    EXPECT_EQ(sandbox::ParseProgress(after), std::make_pair('A', -21));
}

// The run exits with 255 in any case, so the victim's unchanged content is what decides this test.
TEST_F(UpdaterCmdline, ProgressFileIsNotFollowedThroughAPlantedSymlink)
{
    Appliance app;
    app.WriteFile("/etc/victim", "keep");
    app.Symlink("/etc/victim", kProgress);
    EXPECT_EQ(app.Run({"-z"}).status, 255);
    EXPECT_EQ(app.ReadFile("/etc/victim"), "keep");
}

TEST_F(UpdaterCmdline, HeldLockMakesTheProgressWriteGiveUpAfterTwentyOneTries)
{
    Appliance app;
    app.WriteFile(kProgress, "C:50:      ");
    // The test holds the lock from outside, as another reader or writer would.
    int fd = open((app.Root() + kProgress).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    RunResult r = app.Run({"-z"});
    flock(fd, LOCK_UN);
    close(fd);
    // Failing to write the record does not change the exit code; the old record simply stays.
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.LockTries(kProgress), 21);
    EXPECT_TRUE(r.LockedWrites(kProgress).empty());
    EXPECT_EQ(app.ReadFile(kProgress), "C:50:      ");
    // Released, the next run writes its record with one try.
    RunResult next = app.Run({"-z"});
    EXPECT_EQ(next.LockTries(kProgress), 1);
    EXPECT_EQ(app.ReadFile(kProgress), kBadOptionRecord);
}

// The folder is taken by its position on the command line, not from the option's argument. With
// "-x -b /volume1/upd@te" the program tries to enter "-b" and fails, although a folder is named
// after it. These refusals leave no progress record.
TEST_F(UpdaterCmdline, BiosAndFactoryOptionsExitThreeWhenTheSecondWordIsNoFolder)
{
    const std::vector<std::string> cases[] = {
        {"-x", "-b", "/volume1/upd@te"}, // the second word is "-b"
        {"-x", "-f", "/volume1/upd@te"},
        {"-b", "/volume1/none"},
        {"-f", "/volume1/upd@te/updater"}, // a file, not a folder
    };
    for (const std::vector<std::string> &args : cases) {
        Appliance app;
        RunResult r = app.Run(args);
        std::string name = args[0] + (args.size() > 1 ? " " + args[1] : "");
        EXPECT_EQ(r.status, 3) << name << "\n" << r.LogText();
        EXPECT_EQ(r.LogContaining("fail to chdir, errno = ").size(), 1u) << name << r.LogText();
        EXPECT_FALSE(app.Exists(kProgress)) << name;
    }
    Appliance app;
    // The two errors differ by cause: 2 for a path that does not exist, 20 for one that is a file.
    EXPECT_TRUE(app.Run({"-b", "/volume1/none"})
                    .Logged("fail to chdir, errno = 2, No such file or directory"));
    EXPECT_TRUE(app.Run({"-f", "/volume1/upd@te/updater"})
                    .Logged("fail to chdir, errno = 20, Not a directory"));
}

// The exit code is that of a bad option, but no progress record is written and nothing is mounted.
TEST_F(UpdaterCmdline, VersionComparisonIsRefusedInTheInstalledSystem)
{
    Appliance app;
    RunResult r = app.Run({"-d", "/volume1/upd@te"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.code, -1);
    EXPECT_TRUE(r.Logged("Bad parameters: is network install: 0")) << r.LogText();
    EXPECT_FALSE(app.Exists(kProgress));
    EXPECT_TRUE(r.mounts.empty());
}

TEST_F(UpdaterCmdline, EveryStartIsAppendedToTheUpdateLogWithItsTimeStamp)
{
    Appliance app;
    // The log's stamps have whole seconds, as time() does, so the range check holds even when both
    // runs fall within one second.
    time_t before = time(nullptr);
    app.Run({"-h"});
    app.Run({"-z"});
    time_t after = time(nullptr);
    std::string log = app.ReadFile("/var/log/vemoupdate.log");
    std::smatch m;
    std::regex line(
        "([0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2})\tStart of the update\\.\\.\\.\n");
    std::string rest = log;
    int lines = 0;
    // Each match must start where the last one ended, so stray text between lines stops the loop
    // and is left in rest for the final check.
    while (std::regex_search(rest, m, line, std::regex_constants::match_continuous)) {
        // The fake root has no /etc/localtime: local time is UTC.
        tm stamp{};
        ASSERT_NE(strptime(m[1].str().c_str(), "%Y/%m/%d %H:%M:%S", &stamp), nullptr);
        time_t t = timegm(&stamp);
        EXPECT_GE(t, before);
        EXPECT_LE(t, after);
        ++lines;
        // The match refers to the text in rest, so its stamp must be read before rest is replaced.
        rest = m.suffix();
    }
    EXPECT_EQ(lines, 2) << log;
    EXPECT_EQ(rest, "") << log;
}

} // namespace
