// Capability flags. They read fixed paths and cache per process, so every
// case runs in a forked child chrooted into a small fake appliance root.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>

#include <functional>
#include <string>

#include "core/vlibc_err.h"
#include "core/vlibc_flags.h"
#include "settings_fixture.h"
#include "tests/support/host_needs.h"
#include "tests/support/isolation.h"

using namespace settings_test;

namespace {

// A fake appliance root with etc.defaults/, etc/ and tmp/.
struct FakeRoot : vemotest::TempRoot {
    // Creates only the folders. No settings file exists until a test writes one, so a bare
    // FakeRoot also stands for the missing-file case.
    FakeRoot()
    {
        Mkdir("/etc.defaults");
        Mkdir("/etc");
        // World-writable and sticky like a real /tmp, as far as the umask lets it, because the
        // marker files live here.
        mkdir(Host("/tmp").c_str(), 01777);
    }
    // Replaces the whole settings file, so a second call on the same root changes what later runs
    // read.
    void Defaults(const std::string &content) { Write("/etc.defaults/vemoinfo.conf", content); }
    bool Has(const char *name) const { return access(Host(name).c_str(), F_OK) == 0; }
};

// The value must be "yes" as a whole, in upper or lower case and with or without quotes. Longer
// words such as "yes1" or "yesss" are a no, and so is a missing key.
TEST(ConfKeyIsYes, ReadsTheValueEachTime)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    const struct {
        const char *content;
        int answer;
    } cases[] = {
        {"k=YES\n", 1},   {"k=Yes\n", 1}, {"k=\"yes\"\n", 1}, {"k=yes1\n", 0},
        {"k=yesss\n", 0}, {"k=no\n", 0},  {"other=yes\n", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content);
        FakeRoot root;
        root.Defaults(c.content);
        // Run hands back the int that the function returned in the child, so an answer can be
        // compared out here.
        EXPECT_EQ(root.Run([] { return VLIBCConfKeyIsYes("k"); }), c.answer);
    }
    FakeRoot root;
    EXPECT_EQ(root.Run([] { return VLIBCConfKeyIsYes("k"); }), 0) << "missing file";
    root.Defaults("k=yes\n");
    // The file says yes here, so the 0 comes from the null key and not from missing settings.
    EXPECT_EQ(root.Run([] { return VLIBCConfKeyIsYes(nullptr); }), 0);
    // Not cached: a change of the file is seen by the next call.
    EXPECT_EQ(root.Run([&] {
        int first = VLIBCConfKeyIsYes("k");
        WriteFile("/etc.defaults/vemoinfo.conf", "k=no\n");
        // Packs two answers into one int, the first worth 2 and the second worth 1. Yes then no
        // gives 1 * 2 + 0 = 2, while a cached yes would give 3.
        return first * 2 + VLIBCConfKeyIsYes("k");
    }),
              2);
}

// One settings line and the answer one accessor must give for it. Rows with answer 1 serve the
// cache test below as well.
struct AccessorCase {
    const char *name;
    int (*accessor)();
    const char *content;
    int answer;
};

// The flags do not all compare alike: ali_vxr and supportuart2 take only lower-case "yes", while
// usbmolde and supportsas also match other cases. The vemobios rows need one of three exact names,
// so "hvgx64-test" is a no.
const AccessorCase kAccessors[] = {
    {"ali_vxr yes", VLIBCConfAliVxr, "ali_vxr=yes\n", 1},
    {"ali_vxr is case-sensitive", VLIBCConfAliVxr, "ali_vxr=YES\n", 0},
    {"usbmolde", VLIBCConfUsbmolde, "usbmolde=Yes\n", 1},
    {"supportraid", VLIBCConfSupportRaid, "supportraid=yes\n", 1},
    {"support_disk_compatibility", VLIBCConfSupportDiskCompatibility,
     "support_disk_compatibility=yes\n", 1},
    {"support_vemodrive_ability", VLIBCConfSupportVemodriveAbility,
     "support_vemodrive_ability=yes\n", 1},
    {"vemobios hvgx64", VLIBCConfIsVirtualPlatform, "vemobios=hvgx64\n", 1},
    {"vemobios nexthvgx64", VLIBCConfIsVirtualPlatform, "vemobios=\"nexthvgx64\"\n", 1},
    {"vemobios hvgcloud", VLIBCConfIsVirtualPlatform, "vemobios=hvgcloud\n", 1},
    {"vemobios with more text", VLIBCConfIsVirtualPlatform, "vemobios=hvgx64-test\n", 0},
    {"vemobios of a real box", VLIBCConfIsVirtualPlatform, "vemobios=bromolow\n", 0},
    {"supportuart2 yes", VLIBCConfSupportUart2, "supportuart2=yes\n", 1},
    {"supportuart2 is case-sensitive", VLIBCConfSupportUart2, "supportuart2=YES\n", 0},
    {"blockm2sata", VLIBCConfBlockM2Sata, "blockm2sata=yes\n", 1},
    {"root_on_isolated_disk", VLIBCConfRootOnIsolatedDisk, "root_on_isolated_disk=yes\n", 1},
    {"support_disk_status_debug", VLIBCConfSupportDiskStatusDebug,
     "support_disk_status_debug=yes\n", 1},
    {"support_multipath", VLIBCConfSupportMultipath, "support_multipath=yes\n", 1},
    {"supportsas", VLIBCConfSupportSas, "supportsas=YES\n", 1},
    {"supportsas no", VLIBCConfSupportSas, "supportsas=no\n", 0},
    {"supportsas absent", VLIBCConfSupportSas, "supportraid=yes\n", 0},
};

// Every row gets its own root and its own child process, so no cached answer of an earlier row can
// leak into the next.
TEST(ConfAccessors, KeyAndTestOfEachFlag)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    for (const AccessorCase &c : kAccessors) {
        SCOPED_TRACE(c.name);
        FakeRoot root;
        root.Defaults(c.content);
        EXPECT_EQ(root.Run(c.accessor), c.answer);
    }
}

// A second query answers from the cache: the settings file is removed after
// the first one and the answer stays.
TEST(ConfAccessors, SecondQueryDoesNotReadTheFile)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    for (const AccessorCase &c : kAccessors) {
        // Only yes rows can show the cache at work: a no would look the same whether it was cached
        // or read again from the missing file.
        if (c.answer != 1) {
            continue;
        }
        SCOPED_TRACE(c.name);
        FakeRoot root;
        root.Defaults(c.content);
        int got = root.Run([&] {
            int first = c.accessor();
            unlink("/etc.defaults/vemoinfo.conf");
            // The file is gone by now. A cached yes gives 1 * 2 + 1 = 3, a fresh read would give
            // 2.
            return first * 2 + c.accessor();
        });
        EXPECT_EQ(got, 3);
    }
    // A failed read is cached too.
    FakeRoot root;
    // The root has no settings file at first, so the first answer is 0. The yes written afterwards
    // must not be seen: a second read would make the sum 1.
    EXPECT_EQ(root.Run([] {
        int first = VLIBCConfSupportSas();
        WriteFile("/etc.defaults/vemoinfo.conf", "supportsas=yes\n");
        return first * 2 + VLIBCConfSupportSas();
    }),
              0);
}

// The order under test is cache, then positive marker, then negative marker or settings. Each Run
// is a new process with an empty cache, so what carries over between runs is the files in the
// root.
TEST(ConfSupportDualHead, MarkerFilesComeFirstAndOutliveTheProcess)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    FakeRoot root;
    root.Defaults("support_dual_head=\"yes\"\n");
    // No marker exists yet, so this answer comes from the settings and leaves the empty positive
    // marker behind.
    EXPECT_EQ(root.Run(VLIBCConfSupportDualHead), 1);
    EXPECT_TRUE(root.Has("/tmp/.dualhead"));
    EXPECT_EQ(ReadFile(root / "tmp/.dualhead"), "");
    EXPECT_FALSE(root.Has("/tmp/.not.dualhead"));

    // The marker holds for later processes whatever the settings say.
    root.Defaults("support_dual_head=no\n");
    // The settings now say no and the cache is empty, so only the marker can give this 1.
    EXPECT_EQ(root.Run(VLIBCConfSupportDualHead), 1);

    // With the positive marker removed the settings count again, and their no leaves the negative
    // marker, which the next step relies on.
    ASSERT_EQ(unlink((root / "tmp/.dualhead").c_str()), 0);
    EXPECT_EQ(root.Run(VLIBCConfSupportDualHead), 0);
    EXPECT_TRUE(root.Has("/tmp/.not.dualhead"));

    // Both markers: the positive one wins.
    WriteFile(root / "tmp/.dualhead", "");
    EXPECT_EQ(root.Run(VLIBCConfSupportDualHead), 1);

    // Within one process the answer is cached even when the markers go.
    EXPECT_EQ(root.Run([] {
        int first = VLIBCConfSupportDualHead();
        unlink("/tmp/.dualhead");
        // After the unlink just the negative marker is left, so asking the files again would give
        // 2 and not 3.
        return first * 2 + VLIBCConfSupportDualHead();
    }),
              3);
}

// A settings file that cannot be read is treated as a no and is remembered in /tmp like one.
TEST(ConfSupportDualHead, MissingSettingsAnswerNoAndLeaveTheNegativeMarker)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    FakeRoot root;
    EXPECT_EQ(root.Run(VLIBCConfSupportDualHead), 0);
    EXPECT_TRUE(root.Has("/tmp/.not.dualhead"));
}

TEST(ConfSupportDualHead, PlantedLinkAtTheMarkerIsNotFollowed)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    FakeRoot root;
    root.Defaults("support_dual_head=yes\n");
    // The link dangles on purpose. The child resolves its absolute target inside the fake root, so
    // a touch that followed it would create etc/victim there, which is what Has looks for.
    ASSERT_EQ(symlink("/etc/victim", (root / "tmp/.dualhead").c_str()), 0);
    // A link counts as no marker; the answer comes from
    // the settings, and the touch does not create the link's target.
    EXPECT_EQ(root.Run(VLIBCConfSupportDualHead), 1);
    EXPECT_FALSE(root.Has("/etc/victim"));
}

// Any user may write /tmp: a marker she made says nothing, the settings do.
TEST(ConfSupportDualHead, MarkerOfAnotherUserCountsForNothing)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    for (const char *marker : {"tmp/.dualhead", "tmp/.not.dualhead"}) {
        SCOPED_TRACE(marker);
        FakeRoot root;
        const bool positive = strstr(marker, ".not.") == nullptr;
        // The settings say the opposite of the marker, so the answer tells which one was used: a
        // foreign .dualhead beside "no" must give 0, a foreign .not.dualhead beside "yes" must
        // give 1.
        root.Defaults(positive ? "support_dual_head=no\n" : "support_dual_head=yes\n");
        WriteFile(root / marker, "");
        // Giving the file to another uid takes root, one reason the test is skipped without it.
        ASSERT_EQ(chown((root / marker).c_str(), 1234, 1234), 0);
        EXPECT_EQ(root.Run(VLIBCConfSupportDualHead), positive ? 0 : 1);
    }
}

// Unlike the accessors above, this one keeps no answer in the process: one child changes the
// markers and the file between calls and must see each change.
TEST(ConfSystemdrRunning, FollowsTheMarkersOnEveryCall)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    FakeRoot root;
    WriteFile(root / "etc/vemoinfo.conf", "runsystemdr=YES\n");
    // Each result gets its own bit: a is 16, marker 8, b 4, c 2 and negative 1. The expected 25
    // means yes from the file, marker left, no, no, and negative marker left.
    EXPECT_EQ(root.Run([] {
        int a = VLIBCConfSystemdrRunning(); // from the file, leaves the marker
        int marker = access("/tmp/.systemdr.running", F_OK) == 0;
        unlink("/tmp/.systemdr.running");
        // The settings still say YES at this point, so the no in b can only come from this marker.
        WriteFile("/tmp/.systemdr.not.running", "");
        int b = VLIBCConfSystemdrRunning(); // the negative marker now
        unlink("/tmp/.systemdr.not.running");
        WriteFile("/etc/vemoinfo.conf", "runsystemdr=no\n");
        int c = VLIBCConfSystemdrRunning(); // the file again
        int negative = access("/tmp/.systemdr.not.running", F_OK) == 0;
        return a * 16 + marker * 8 + b * 4 + c * 2 + negative;
    }),
              16 + 8 + 0 + 0 + 1);
    // It reads the run-time file, not the defaults.
    FakeRoot other;
    // Only the defaults file exists in this root, and its yes must not count.
    other.Defaults("runsystemdr=yes\n");
    EXPECT_EQ(other.Run(VLIBCConfSystemdrRunning), 0);
}

// A touch succeeds on a new or existing regular file and gives -1 for anything else. VLIBCErrGet
// is read straight after the failing call, before another call can replace the code.
TEST(FileTouch, CreatesEmptyKeepsExistingRefusesOtherKinds)
{
    TempDir dir;
    std::string f = dir / "marker";
    EXPECT_EQ(VLIBCFileTouch(f.c_str()), 0);
    EXPECT_EQ(ReadFile(f), "");
    WriteFile(f, "x");
    EXPECT_EQ(VLIBCFileTouch(f.c_str()), 0);
    EXPECT_EQ(ReadFile(f), "x") << "an existing file is not truncated";

    EXPECT_EQ(VLIBCFileTouch(dir.path().c_str()), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0900);
    // Opening a fifo for writing normally waits for a reader, and there is none here, so a
    // careless touch would hang the test.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(VLIBCFileTouch((dir / "fifo").c_str()), -1) << "and does not block";
    ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "link").c_str()), 0);
    EXPECT_EQ(VLIBCFileTouch((dir / "link").c_str()), -1);
    // The refused link must not have created its target either.
    EXPECT_NE(access((dir / "victim").c_str(), F_OK), 0);
    EXPECT_EQ(VLIBCFileTouch((dir / "no/such/dir").c_str()), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0900);
    EXPECT_EQ(VLIBCFileTouch(nullptr), -1);
    // A null path has its own error code, apart from the 0x0900 of paths that could not be
    // touched.
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
}

TEST(TtySetRaw9600, SetsRawEightBitsAndKeepsInputAndOutputFlags)
{
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    struct termios before;
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    // Turns on what the call has to clear, so that the zero checks below do not pass just because
    // the flags were off from the start.
    before.c_cflag |= PARENB | CSTOPB | CRTSCTS;
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &before), 0);
    // Read back because tcsetattr reports success even if only some of the changes were made. The
    // later comparison needs what the terminal really holds.
    ASSERT_EQ(tcgetattr(slave, &before), 0);

    EXPECT_EQ(VLIBCTtySetRaw9600(slave), 0);
    struct termios after;
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    // No local flags at all means no echo, no line editing and no signals from control characters.
    EXPECT_EQ(after.c_lflag, 0u);
    EXPECT_EQ(after.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(after.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(after.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    EXPECT_EQ(cfgetispeed(&after), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B9600));
    // Input and output flags must survive, so this is narrower than cfmakeraw, which clears flags
    // in both.
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    close(slave);
    close(master);

    EXPECT_EQ(VLIBCTtySetRaw9600(-1), -1);
    TempDir dir;
    WriteFile(dir / "f", "");
    int fd = open((dir / "f").c_str(), O_RDONLY);
    EXPECT_EQ(VLIBCTtySetRaw9600(fd), 0) << "not a terminal: the settings are tried anyway";
    close(fd);
}

} // namespace
