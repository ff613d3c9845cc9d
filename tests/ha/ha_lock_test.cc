/*
 * Shows that a lock file shuts out other processes, that a busy lock is retried at one-second
 * pauses, and which files and folders make locking fail. The lock tests set up an Appliance inside
 * InNamespace before they touch absolute paths such as /tmp/ha. The retry test points HASleepHook
 * at SleepForReal, which shares hatest::g_sleeps with the assertions, while HoldElsewhere keeps
 * the lock in a child process. The last test covers the short form of the system's host name.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <cstring>
#include <string>

#include "core/vlibc_err.h"
#include "ha/ha_fixture.h"
#include "ha/ha_lock.h"
#include "tests/support/host_needs.h"

namespace {

using hatest::Appliance;
using hatest::InNamespace;

const char kCrmLock[] = "/tmp/ha/.ha.crm_operation.lock";

// Records the pause and then really sleeps, so that a test can compare the number of pauses with
// the time that passed.
void SleepForReal(unsigned seconds)
{
    hatest::g_sleeps.push_back(seconds);
    sleep(seconds);
}

// Seconds on the monotonic clock, so setting the wall clock during a test cannot distort a
// measured interval.
double Now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// flock(1) holding the lock file from another process until killed.
pid_t HoldElsewhere(const char *szPath)
{
    pid_t pid = fork();
    if (pid == 0) {
        // With -o the flock process keeps the lock to itself and sleep does not inherit it.
        // Killing the returned pid therefore frees the lock even if sleep lives on.
        execl("/usr/bin/flock", "flock", "-o", szPath, "sleep", "30", nullptr);
        _exit(127);
    }
    // Success here means the lock is still free, so the child has not taken it yet. The loop ends
    // at the first refusal, and the caller can then rely on the lock being held.
    while (vemotest::Sh(std::string("flock -n ") + szPath + " true") == 0) {
        usleep(10 * 1000);
    }
    return pid;
}

TEST(HAResourceLock, HeldElsewhereRetriesOnceASecond)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InNamespace([] {
        Appliance a;
        a.Setup();
        HASleepHook = SleepForReal;
        std::filesystem::create_directories("/tmp/ha");
        pid_t holder = HoldElsewhere(kCrmLock);
        FILE *fp = nullptr;
        double start = Now();
        // A limit of 2 gives try, pause, try, pause, try: two recorded pauses of 1 and about 2
        // seconds in all, hence the bounds 1.9 and 3.5.
        EXPECT_EQ(HAResourceLock(&fp, HA_LOCK_CRM_OPERATION, 2), -1);
        double took = Now() - start;
        EXPECT_EQ(fp, nullptr);
        EXPECT_EQ(hatest::g_sleeps, (std::vector<unsigned>{1, 1})); // three attempts
        EXPECT_GE(took, 1.9);
        EXPECT_LT(took, 3.5);

        hatest::g_sleeps.clear();
        start = Now();
        // A limit of 0 means a single attempt without any pause.
        EXPECT_EQ(HAResourceLock(&fp, HA_LOCK_CRM_OPERATION, 0), -1);
        EXPECT_LT(Now() - start, 0.5);
        EXPECT_TRUE(hatest::g_sleeps.empty());
        kill(holder, SIGKILL);
        // Waiting for the holder to end makes sure its descriptor is closed before the next
        // attempt, which has no retries to spare.
        waitpid(holder, nullptr, 0);

        ASSERT_EQ(HAResourceLock(&fp, HA_LOCK_CRM_OPERATION, 0), 0);
        EXPECT_NE(vemotest::Sh(std::string("flock -n ") + kCrmLock + " true"), 0);
        EXPECT_EQ(HAResourceUnlock(&fp), 0);
        EXPECT_EQ(fp, nullptr);
        // The first unlock set fp to null, so a second one has nothing to release and fails.
        EXPECT_EQ(HAResourceUnlock(&fp), -1);
        EXPECT_EQ(vemotest::Sh(std::string("flock -n ") + kCrmLock + " true"), 0);
    });
}

TEST(HAResourceLock, FolderMadeAndBadIdsCloseTheCallersStream)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InNamespace([] {
        Appliance a;
        a.Setup();
        FILE *fp = nullptr;
        struct stat st;
        ASSERT_NE(stat("/tmp/ha", &st), 0);
        ASSERT_EQ(HAResourceLock(&fp, HA_LOCK_SPACE, 0), 0);
        ASSERT_EQ(stat("/tmp/ha", &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u);

        for (int id : {16, -1}) {
            FILE *held = fopen("/tmp/held", "w");
            ASSERT_NE(held, nullptr);
            // The number is kept because held becomes null in the call; asking fcntl about it
            // afterwards shows whether the stream was really closed.
            int fd = fileno(held);
            a.Log();
            EXPECT_EQ(HAResourceLock(&held, id, 0), -1);
            EXPECT_EQ(held, nullptr);
            EXPECT_EQ(fcntl(fd, F_GETFD), -1); // closed
            EXPECT_NE(a.Log().find("Error file lock type : " + std::to_string(id)),
                      std::string::npos);
        }
        EXPECT_EQ(HAResourceLockIndex(15), 15);
        EXPECT_EQ(HAResourceLock(nullptr, 0, 0), -1);
        HAResourceUnlock(&fp);
    });
}

TEST(HAResourceLock, PlantedLinksAndForeignFoldersAreNotUsed)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InNamespace([] {
        Appliance a;
        a.Setup();
        hatest::Write("/var/victim", "precious\n");
        std::filesystem::create_directories("/tmp/ha");
        ASSERT_EQ(symlink("/var/victim", kCrmLock), 0);
        FILE *fp = nullptr;
        EXPECT_EQ(HAResourceLock(&fp, HA_LOCK_CRM_OPERATION, 0), -1);
        EXPECT_EQ(hatest::Read("/var/victim"), "precious\n");

        // An existing lock file keeps its content: it is never truncated.
        hatest::Write("/tmp/ha/.ha.space.lock", "pid 12\n");
        ASSERT_EQ(HAResourceLock(&fp, HA_LOCK_SPACE, 0), 0);
        HAResourceUnlock(&fp);
        EXPECT_EQ(hatest::Read("/tmp/ha/.ha.space.lock"), "pid 12\n");

        // Owner and mode are tried one at a time: the owner goes back to root before the mode is
        // opened to 0777, so each refusal has a single cause.
        ASSERT_EQ(chown("/tmp/ha", 1000, 1000), 0);
        EXPECT_EQ(HAResourceLock(&fp, HA_LOCK_SPACE, 0), -1);
        ASSERT_EQ(chown("/tmp/ha", 0, 0), 0);
        ASSERT_EQ(chmod("/tmp/ha", 0777), 0);
        EXPECT_EQ(HAResourceLock(&fp, HA_LOCK_SPACE, 0), -1);
    });
}

TEST(HANetLnxGetHostname, ShortNameOfTheSystem)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    const struct {
        // A name of 63 characters just fits szName[64] with its NUL, while 64 characters do not
        // and must leave the buffer as it was. A null name in a row means that the whole system
        // name is expected back.
        std::string system;
        int result;
        const char *name;
    } cases[] = {
        {"nas-a.example.lan", 1, "nas-a"},
        {"nas-b", 1, "nas-b"},
        {std::string(63, 'h'), 1, nullptr},
        {std::string(64, 'h'), -1, nullptr},
    };
    for (const auto &c : cases) {
        InNamespace([&] {
            Appliance a;
            a.Setup(c.system.c_str());
            char szName[64] = "untouched";
            EXPECT_EQ(HANetLnxGetHostname(szName), c.result) << c.system;
            if (c.result < 0) {
                EXPECT_EQ(VLIBCErrGet(), 0x8100);
                EXPECT_STREQ(szName, "untouched");
            } else {
                EXPECT_STREQ(szName, c.name != nullptr ? c.name : c.system.c_str());
            }
        });
    }
    EXPECT_EQ(HANetLnxGetHostname(nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
}

} // namespace
