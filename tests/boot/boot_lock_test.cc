// The boot lock and the locked mounts on ext2 loop images behind
// "/dev/vemoboot1" and "/dev/vemoboot2" (the fake boot device of
// boot_fixture.h).
#include <errno.h>
#include <signal.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>

#include <string>

#include "boot/vemo_boot.h"
#include "disk/vemo_disk.h"
#include "tests/boot/boot_fixture.h"
#include "tests/support/files.h"
#include "tests/support/host_needs.h"
#include "tests/support/isolation.h"
#include "volume/vemo_fs.h"

using boottest::BootFixture;
using boottest::SemValue;
using vemotest::TempDir;

namespace {

// The device that the mount table shows at the boot mount point, or "" when the lookup answers
// anything but 1, so a test can compare one string for "mounted from here" and "not mounted".
std::string MountedDevice()
{
    FS_INFO *pInfo = nullptr;
    std::string dev = VEMOFSInfoGet(VEMO_BOOT_MOUNT_POINT, &pInfo) == 1 ? pInfo->szDevice : "";
    // Freed only after the device name has been copied into the string, and on both outcomes of
    // the lookup.
    VEMOFSInfoFree(pInfo);
    return dev;
}

} // namespace

// Follows each partition through lock and unlock by three traces: the semaphore, the bytes written
// to the kernel count, and the mount table.
TEST(BootLock, LockMountUnmountUnlockBothPartitions)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingLoopControl());
    TempDir dir;
    // The private IPC namespace gives the child its own semaphore at the boot key, so the test
    // neither waits for nor disturbs a lock of the machine it runs on.
    EXPECT_TRUE(vemotest::PassesIsolated({.ipc = true}, [&] {
        BootFixture fx(dir);
        ASSERT_NO_FATAL_FAILURE(fx.Setup());
        struct Row {
            int (*lock)(void);
            int (*unlock)(void);
            const char *device;
        };
        const Row rows[] = {
            {VEMOBootPartLock, VEMOBootPartUnlock, "/dev/vemoboot2"},
            {VEMOBootFactoryPartLock, VEMOBootFactoryPartUnlock, "/dev/vemoboot1"},
        };
        for (const Row &r : rows) {
            SCOPED_TRACE(r.device);
            ASSERT_EQ(0, r.lock());
            // 0 means held and 1 means free. A missing set would read as -100, so this also shows
            // that the lock made one.
            EXPECT_EQ(0, SemValue());
            // Writes() empties the FIFO, so each call shows only what came since the one before:
            // "1" from the lock here, "0" from the unlock below.
            EXPECT_EQ("1", fx.Writes());
            EXPECT_EQ(r.device, MountedDevice());
            EXPECT_EQ(0, r.unlock());
            // The unlock raises the semaphore back to 1 and leaves the set in place; removing it
            // would give -100.
            EXPECT_EQ(1, SemValue());
            EXPECT_EQ("0", fx.Writes());
            EXPECT_EQ("", MountedDevice());
        }
        // NULL means the boot partition.
        ASSERT_EQ(0, VEMOBootPartMountLocked(nullptr, 1));
        EXPECT_EQ("/dev/vemoboot2", MountedDevice());
        EXPECT_EQ(0, VEMOBootPartMountLocked(nullptr, 0));
        // Both calls are read at once here: "1" from the mount, then "0" from the unmount.
        EXPECT_EQ("10", fx.Writes());
        EXPECT_EQ(1, SemValue());
        // No step above may log anything, as the log was not read before this.
        EXPECT_EQ("", fx.Log());
    }));
}

// Each failure gives everything back: the semaphore at 1, the count where it
// started, nothing mounted.
TEST(BootLock, FailuresLeaveLockAndCountBalanced)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingLoopControl());
    TempDir dir;
    EXPECT_TRUE(vemotest::PassesIsolated({.ipc = true}, [&] {
        BootFixture fx(dir, ""); // partition 2 holds zeros: neither ext2 nor vfat
        ASSERT_NO_FATAL_FAILURE(fx.Setup());

        EXPECT_EQ(-1, VEMOBootPartLock());
        EXPECT_EQ(1, SemValue());
        // The failed lock had already raised the count, so it must lower it again itself; the
        // caller has nothing to unlock.
        EXPECT_EQ("10", fx.Writes());
        EXPECT_EQ("", MountedDevice());
        // Reading takes the lines out of the log, which is why the busy case below can expect an
        // empty one.
        std::string log = fx.Log();
        EXPECT_NE(std::string::npos,
                  log.find("failed to mount boot device /dev/vemoboot2 /tmp/bootmnt (errno:"))
            << log;

        // A busy device: EBUSY on the ext2 attempt, no vfat attempt, no line.
        int excl = open("/dev/vemoboot1", O_RDONLY | O_EXCL);
        // On Linux, O_EXCL without O_CREAT claims a block device, and a mount of it fails with
        // EBUSY for as long as this descriptor is open.
        ASSERT_GE(excl, 0);
        EXPECT_EQ(-1, VEMOBootFactoryPartLock());
        // The claim has to end here, because the next case mounts the same partition.
        close(excl);
        EXPECT_EQ(1, SemValue());
        EXPECT_EQ("10", fx.Writes());
        EXPECT_EQ("", fx.Log());

        // Unmounted behind the lock's back: the unlock still lowers the
        // count and frees the lock.
        ASSERT_EQ(0, VEMOBootFactoryPartLock());
        ASSERT_EQ(0, umount(VEMO_BOOT_MOUNT_POINT));
        EXPECT_EQ(0, VEMOBootFactoryPartUnlock());
        EXPECT_EQ(1, SemValue());
        // "1" from the lock and "0" from the unlock, although the unlock found nothing to unmount.
        EXPECT_EQ("10", fx.Writes());

        // No kernel count: the lock fails, and nothing is mounted without it.
        close(fx.flagFd);
        // Without the name the count cannot be opened. The reading end is closed too, so Writes()
        // is of no use from here on.
        unlink(VEMO_BOOT_INSTALL_FLAG);
        EXPECT_EQ(-1, VEMOBootFactoryPartLock());
        EXPECT_EQ(1, SemValue());
        EXPECT_EQ("", MountedDevice());
        log = fx.Log();
        EXPECT_NE(std::string::npos, log.find("failed to open /proc/sys/kernel/vemo_install_flag"))
            << log;
    }));
}

// A second process waits while the first holds the lock, and goes on when
// the holder unlocks, or when it is killed (SEM_UNDO).
TEST(BootLock, ContentionAndKilledHolder)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingLoopControl());
    TempDir dir;
    EXPECT_TRUE(vemotest::PassesIsolated({.ipc = true}, [&] {
        BootFixture fx(dir);
        ASSERT_NO_FATAL_FAILURE(fx.Setup());
        // Both rounds share one fixture, so the second also shows that the set left by the first
        // still works.
        for (bool kill9 : {false, true}) {
            SCOPED_TRACE(kill9 ? "killed" : "unlocked");
            // One pipe tells the holder when to unlock, the other brings back its answer. Each
            // round makes new ones, since the first round's are closed at its end.
            int toHolder[2], fromHolder[2];
            ASSERT_EQ(0, pipe(toHolder));
            ASSERT_EQ(0, pipe(fromHolder));
            pid_t holder = fork();
            if (holder == 0) {
                // Only the test holds the write end: when it gives up, the
                // holder reads the end of the pipe and goes.
                close(toHolder[1]);
                // A failed lock is reported as 'F' instead of ending silently, so the parent's
                // read gets a byte either way.
                char c = VEMOBootLock() ? 'L' : 'F';
                (void)!write(fromHolder[1], &c, 1);
                (void)!read(toHolder[0], &c, 1);
                _exit(VEMOBootUnlock() ? 0 : 1);
            }
            char c = 0;
            // The waiter is forked only after this answer; otherwise it could take the lock first
            // and the test would prove nothing.
            ASSERT_EQ(1, read(fromHolder[0], &c, 1));
            ASSERT_EQ('L', c);

            int waiterPipe[2];
            ASSERT_EQ(0, pipe(waiterPipe));
            pid_t waiter = fork();
            if (waiter == 0) {
                char w = VEMOBootLock() ? 'L' : 'F';
                (void)!write(waiterPipe[1], &w, 1);
                _exit(VEMOBootUnlock() ? 0 : 1);
            }
            // The parent still has the write end open, so an empty pipe gives -1 here and not the
            // 0 of an end of file. A waiter that got through would make the read return 1.
            fcntl(waiterPipe[0], F_SETFL, O_NONBLOCK);
            // Gives the waiter time to reach the lock; without the pause the empty pipe might only
            // mean that it had not started.
            usleep(300 * 1000);
            EXPECT_EQ(-1, read(waiterPipe[0], &c, 1))
                << "the waiter got the lock while it was held";

            if (kill9) {
                // SIGKILL cannot be caught, so the holder runs no unlock and only the kernel's
                // undo of its semaphore operation can free the lock.
                kill(holder, SIGKILL);
            } else {
                (void)!write(toHolder[1], "u", 1);
            }
            // Blocking again, so the next read waits until the waiter has the lock, however long
            // the handover takes.
            fcntl(waiterPipe[0], F_SETFL, 0);
            ASSERT_EQ(1, read(waiterPipe[0], &c, 1));
            EXPECT_EQ('L', c);
            int st = 0;
            waitpid(holder, &st, 0);
            // Overwrites the holder's status, so the check below is about the waiter; a killed
            // holder has no normal exit to check.
            waitpid(waiter, &st, 0);
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
            // Back at 1 in both rounds. In the unlocked round the writes are "1010": the holder
            // lowers the count before it frees the lock, and the waiter raises it only once it has
            // the lock. Any overlap would give "1100".
            EXPECT_EQ(1, SemValue());
            // The killed holder never lowered its count: "1" "1" "0".
            EXPECT_EQ(kill9 ? "110" : "1010", fx.Writes());
            for (int fd : {toHolder[0], toHolder[1], fromHolder[0], fromHolder[1], waiterPipe[0],
                           waiterPipe[1]}) {
                close(fd);
            }
        }
    }));
}

// These queries mount no boot partition, so root is enough and no loop device is asked for.
TEST(BootQueries, HardwareVersionMtdAndSystemPartition)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    TempDir dir;
    EXPECT_TRUE(vemotest::PassesIsolated({.ipc = true}, [&] {
        // Plain files cannot be created in the real /proc/sys/kernel; the tmpfs makes that
        // possible and is seen by this child alone.
        ASSERT_EQ(0, mount("tmpfs", "/proc/sys/kernel", "tmpfs", 0, nullptr));
        struct Row {
            const char *text;
            int size;
            const char *expected;
        };
        // A text with "-j" is cut before the first one, so "MODEL1-jx-j2" gives "MODEL1". Without
        // one the text stays whole, line end included. A size of 5 leaves four characters and the
        // terminator: "LONG".
        const Row rows[] = {
            {"MODEL1-j5\n", 64, "MODEL1"},
            {"MODEL1\n", 64, "MODEL1\n"},
            {"MODEL1-jx-j2\nsecond\n", 64, "MODEL1"},
            {"LONGMODELNAME\n", 5, "LONG"},
        };
        for (const Row &r : rows) {
            vemotest::WriteFile(VEMO_BOOT_HW_VERSION, r.text);
            char buf[64];
            // Filled without a zero byte, so the comparison holds only if the call terminates the
            // text itself.
            memset(buf, 'x', sizeof(buf));
            EXPECT_EQ(0, VEMOHWVersionGet(buf, r.size));
            EXPECT_STREQ(r.expected, buf);
        }
        EXPECT_EQ(-1, VEMOHWVersionGet(nullptr, 64));
        unlink(VEMO_BOOT_HW_VERSION);
        char buf[64];
        EXPECT_EQ(-1, VEMOHWVersionGet(buf, sizeof(buf)));

        unsigned char info[64];
        memset(info, 0xAA, sizeof(info));
        // 31 bytes are refused before the buffer is touched, as the surviving 0xAA shows; the call
        // with 40 bytes below gets as far as clearing it.
        EXPECT_EQ(-1, VEMOMTDGetDeviceInfo("/dev/null", info, 31));
        EXPECT_EQ(0xAA, info[0]);
        EXPECT_EQ(-1, VEMOMTDGetDeviceInfo(nullptr, info, 32));
        vemotest::WriteFile(dir.path() + "/plain", "not a flash device");
        // A plain file can be opened but answers no flash request, so this reaches the failure
        // after the open.
        EXPECT_EQ(-1, VEMOMTDGetDeviceInfo((dir.path() + "/plain").c_str(), info, 40));
        EXPECT_EQ(0, info[0]); // cleared before the request
        EXPECT_EQ(-1, VEMOMTDGetDeviceInfo((dir.path() + "/missing").c_str(), info, 40));

        // No capability file here: neither raid nor ali_vxr.
        char dev[32];
        EXPECT_EQ(0, VEMODiskSysDevicePathGet(dev, sizeof(dev)));
        EXPECT_STREQ("/dev/sda1", dev);
        // A short buffer is no failure: four bytes take "/de" and the terminator, and the result
        // is still 0. Size 0 has no room even for the terminator and gives -1.
        EXPECT_EQ(0, VEMODiskSysDevicePathGet(dev, 4));
        EXPECT_STREQ("/de", dev);
        EXPECT_EQ(-1, VEMODiskSysDevicePathGet(dev, 0));
        EXPECT_EQ(-1, VEMODiskSysDevicePathGet(nullptr, 32));
    }));
}

namespace {

// The semaphore set at the boot key as another user would leave it: made
// by `creator`, then given `owner` and `mode`, and held (value 0).
void PlantHeldSet(uid_t creator, uid_t owner, mode_t mode)
{
    // A child makes the set because the creator's id is taken from the calling process and cannot
    // be changed later, while the parent must stay root for the rest of the test.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (creator != 0 && setresuid(creator, creator, creator) != 0) {
            _exit(1);
        }
        // IPC_EXCL makes the child fail if a set already stands at the key, so the one planted
        // surely has the wanted creator.
        int id = semget(VEMO_BOOT_SEM_KEY, 1, IPC_CREAT | IPC_EXCL | 0666);
        // SETVAL leaves no undo record, so the value stays 0 after the child has gone. Nobody is
        // left to raise it, and a lock that accepted this set would wait for ever.
        _exit(id >= 0 && semctl(id, 0, SETVAL, 0) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    int id = semget(VEMO_BOOT_SEM_KEY, 1, 0);
    semid_ds ds;
    // Read first, so that IPC_SET writes the group back as it was and changes only owner and mode.
    ASSERT_EQ(0, semctl(id, 0, IPC_STAT, &ds));
    ds.sem_perm.uid = owner;
    ds.sem_perm.mode = mode;
    ASSERT_EQ(0, semctl(id, 0, IPC_SET, &ds));
}

} // namespace

// Only a set of root that nobody else may use is the lock: a set that a
// user made or took, or that others may take, never makes the run wait.
TEST(BootLock, ASetOfAnotherUserOrOpenToOthersIsReplaced)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingLoopControl());
    struct Row {
        const char *name;
        uid_t creator, owner;
        mode_t mode;
    };
    // The last three rows each break one condition alone: the creator, the owner, the mode. The
    // first breaks all of them at once.
    const Row rows[] = {
        {"made by a user", 1234, 1234, 0666},
        {"made by a user, owned by root", 1234, 0, 0600},
        {"made by root, given to a user", 0, 1234, 0600},
        {"of root but open to others", 0, 0, 0666},
    };
    TempDir dir;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a child and IPC namespace of its own; in a shared one the set left by the
        // row before would make the exclusive creation fail.
        EXPECT_TRUE(vemotest::PassesIsolated({.ipc = true}, [&] {
            BootFixture fx(dir);
            ASSERT_NO_FATAL_FAILURE(fx.Setup());
            ASSERT_NO_FATAL_FAILURE(PlantHeldSet(row.creator, row.owner, row.mode));
            alarm(20); // a lock that waits ends the child
            // VEMOBootLock and VEMOBootUnlock answer 1 for success, unlike the partition locks,
            // which answer 0.
            ASSERT_EQ(1, VEMOBootLock());
            alarm(0);
            // Looked up again after the lock, so this is the id of the set now at the key, not of
            // the planted one.
            int id = semget(VEMO_BOOT_SEM_KEY, 1, 0);
            semid_ds ds;
            ASSERT_EQ(0, semctl(id, 0, IPC_STAT, &ds));
            EXPECT_EQ(0u, ds.sem_perm.uid);
            // The creator counts as well as the owner: the set made by a user and given to root
            // differs from a proper one in this field alone.
            EXPECT_EQ(0u, ds.sem_perm.cuid);
            EXPECT_EQ(0600u, ds.sem_perm.mode & 0777);
            EXPECT_EQ(0, SemValue());
            EXPECT_EQ(1, VEMOBootUnlock());
            EXPECT_EQ(1, SemValue());
            // The lock's own set is kept from one lock to the next.
            ASSERT_EQ(1, VEMOBootLock());
            // The same id means that a proper set is reused. A new set at each lock could not keep
            // two runs apart, since each would wait on its own.
            EXPECT_EQ(id, semget(VEMO_BOOT_SEM_KEY, 1, 0));
            EXPECT_EQ(1, VEMOBootUnlock());
        }));
    }
}

// Whatever stands at "/tmp/bootmnt" before the lock, the partition is
// mounted on a folder of root there, never where a link points, and the
// plant is gone.
TEST(BootLock, PlantsAtTheMountPointAreNeverMountedOn)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingLoopControl());
    struct Row {
        const char *name;
        void (*plant)();
    };
    // The plants are functions without captures that assert inside themselves. A failed assertion
    // leaves only the plant, so the loop below has to check for it.
    const Row rows[] = {
        {"link to a folder", [] { ASSERT_EQ(0, symlink("/tmp/outside", VEMO_BOOT_MOUNT_POINT)); }},
        {"dangling link", [] { ASSERT_EQ(0, symlink("/tmp/outside/new", VEMO_BOOT_MOUNT_POINT)); }},
        {"file of a user",
         [] {
             ASSERT_TRUE(vemotest::WriteFile(VEMO_BOOT_MOUNT_POINT, "hers"));
             ASSERT_EQ(0, chown(VEMO_BOOT_MOUNT_POINT, 1234, 1234));
         }},
        {"FIFO", [] { ASSERT_EQ(0, mkfifo(VEMO_BOOT_MOUNT_POINT, 0666)); }},
        {"folder of a user",
         [] {
             ASSERT_EQ(0, mkdir(VEMO_BOOT_MOUNT_POINT, 0755));
             ASSERT_TRUE(vemotest::WriteFile(VEMO_BOOT_MOUNT_POINT "/zImage", "her kernel"));
             // A link inside the folder: clearing the folder must remove the link itself, not
             // follow it to "/tmp/outside", whose file is checked after the lock.
             ASSERT_EQ(0, symlink("/tmp/outside", VEMO_BOOT_MOUNT_POINT "/out"));
             ASSERT_EQ(0, chown(VEMO_BOOT_MOUNT_POINT, 1234, 1234));
         }},
        {"folder of root open to all",
         [] {
             ASSERT_EQ(0, mkdir(VEMO_BOOT_MOUNT_POINT, 0777));
             // The umask may take bits from mkdir's mode, so the open mode is set again
             // explicitly.
             ASSERT_EQ(0, chmod(VEMO_BOOT_MOUNT_POINT, 0777));
         }},
    };
    TempDir dir;
    EXPECT_TRUE(vemotest::PassesIsolated({.ipc = true}, [&] {
        BootFixture fx(dir);
        ASSERT_NO_FATAL_FAILURE(fx.Setup());
        // Made after Setup(), which mounts a new tmpfs over /tmp and would hide anything put there
        // earlier.
        ASSERT_EQ(0, mkdir("/tmp/outside", 0755));
        ASSERT_TRUE(vemotest::WriteFile("/tmp/outside/keep", "kept"));
        struct stat tmp;
        // The device number of the bare tmpfs is the yardstick: a path below /tmp with another
        // number has something mounted on it.
        ASSERT_EQ(0, stat("/tmp", &tmp));
        for (const Row &row : rows) {
            SCOPED_TRACE(row.name);
            ASSERT_NO_FATAL_FAILURE(row.plant());
            ASSERT_EQ(0, VEMOBootPartLock());
            struct stat st;
            // lstat does not follow links, so a link left at the name would not pass as a folder.
            ASSERT_EQ(0, lstat(VEMO_BOOT_MOUNT_POINT, &st));
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_NE(tmp.st_dev, st.st_dev) << "the partition is mounted at the name";
            EXPECT_EQ("/dev/vemoboot2", MountedDevice());
            EXPECT_EQ(0, VEMOBootMountCheck());
            EXPECT_FALSE(vemotest::PathExists(VEMO_BOOT_MOUNT_POINT "/zImage"));
            struct stat outside;
            ASSERT_EQ(0, stat("/tmp/outside", &outside));
            EXPECT_EQ(tmp.st_dev, outside.st_dev) << "nothing mounted where a link pointed";
            EXPECT_EQ("kept", vemotest::ReadFile("/tmp/outside/keep"));
            // Would exist if the mount point had been created through the dangling link.
            EXPECT_FALSE(vemotest::PathExists("/tmp/outside/new"));
            EXPECT_EQ(0, VEMOBootPartUnlock());
            EXPECT_EQ("", MountedDevice());
            // With the partition gone, this sees the folder underneath. It must be root's with
            // exactly 0755, so the folder that was open to all cannot have been kept with its
            // mode.
            ASSERT_EQ(0, lstat(VEMO_BOOT_MOUNT_POINT, &st));
            EXPECT_EQ(0u, st.st_uid);
            EXPECT_EQ(0755u, st.st_mode & 07777);
            EXPECT_EQ(-1, VEMOBootMountCheck()) << "nothing mounted any more";
            // Clears the name for the next plant. rmdir takes only an empty folder, so it also
            // proves that the user's "zImage" and link were really removed and not just hidden
            // under the mount.
            ASSERT_EQ(0, rmdir(VEMO_BOOT_MOUNT_POINT));
        }
        // Checked once after the six rows: a lock left held by one of them would have stopped the
        // next.
        EXPECT_EQ(1, SemValue());
    }));
}
