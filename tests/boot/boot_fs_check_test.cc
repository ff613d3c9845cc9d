// The check before a boot partition is mounted: what the first blocks of
// the device say, and the locked mounts of ext2 loop images marked as a
// power cut leaves them, checked by the machine's real e2fsck.
#include <fcntl.h>
#include <stdint.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

#include "boot/boot_internal.h"
#include "boot/vemo_boot.h"
#include "tests/boot/boot_fixture.h"
#include "tests/support/ext2_damage.h"
#include "tests/support/files.h"
#include "tests/support/host_needs.h"
#include "tests/support/isolation.h"
#include "tests/support/usr_overlay.h"

using boottest::BootFixture;
using boottest::SemValue;
using vemotest::TempDir;

namespace {

// The texts of an update log's lines, each without the time stamp and tab
// in front ("" for a line without a tab).
std::string StampsCut(const std::string &log)
{
    std::string texts;
    for (size_t at = 0; at < log.size();) {
        size_t end = log.find('\n', at);
        end = end == std::string::npos ? log.size() : end;
        size_t tab = log.find('\t', at);
        texts += tab < end ? log.substr(tab + 1, end - tab - 1) + "\n" : "\n";
        at = end + 1;
    }
    return texts;
}

} // namespace

// Both partitions go through one check: a clean one is mounted without it;
// one a power cut left unclean is preened and mounted; damage the preen
// cannot repair is never mounted, and the lock is free again.
TEST(BootFsCheck, UncleanPartitionsArePreenedDamagedOnesNotMounted)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingLoopControl());
    struct Row {
        const char *name;
        int (*lock)(void);
        int (*unlock)(void);
        const char *device;
        int state; // -1: leave the superblock as made
        bool shared;
        int result;
        const char *logged; // "" when nothing is logged
    };
    const Row rows[] = {
        {"clean", VEMOBootPartLock, VEMOBootPartUnlock, "/dev/vemoboot2", -1, false, 0, ""},
        {"not cleanly unmounted", VEMOBootPartLock, VEMOBootPartUnlock, "/dev/vemoboot2", 0, false,
         0, "/dev/vemoboot2 checked by /sbin/e2fsck (exit "},
        {"marked with an error", VEMOBootFactoryPartLock, VEMOBootFactoryPartUnlock,
         "/dev/vemoboot1", 3, false, 0, "/dev/vemoboot1 checked by /sbin/e2fsck (exit "},
        {"a block claimed twice", VEMOBootFactoryPartLock, VEMOBootFactoryPartUnlock,
         "/dev/vemoboot1", 0, true, -1,
         "/dev/vemoboot1 holds errors that /sbin/e2fsck could not repair (exit 4): not "
         "mounted"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        EXPECT_TRUE(vemotest::PassesIsolated({.ipc = true}, [&] {
            BootFixture fx(dir);
            ASSERT_NO_FATAL_FAILURE(fx.Setup());
            if (row.shared) {
                ASSERT_TRUE(vemotest::Ext2SharedBlockMake(row.device));
            }
            if (row.state >= 0) {
                ASSERT_TRUE(vemotest::Ext2StateSet(row.device, row.state));
            }
            bool wasClean = row.state < 0;
            EXPECT_EQ(wasClean ? VEMO_BOOT_FS_CLEAN : VEMO_BOOT_FS_EXT2_UNCLEAN,
                      VEMOIBootFsState(row.device));

            ASSERT_EQ(row.result, row.lock());
            std::string log = fx.Log();
            if (row.result == 0) {
                // Mounted: the device is busy and never checked while so.
                EXPECT_EQ(VEMO_BOOT_FS_BUSY, VEMOIBootFsState(row.device));
                EXPECT_EQ(0, row.unlock());
                EXPECT_EQ(VEMO_BOOT_FS_CLEAN, VEMOIBootFsState(row.device));
                EXPECT_EQ(0, vemotest::Ext2CheckReadOnly(row.device));
            } else {
                // Not written: still unclean, and the mount's refusal logged.
                EXPECT_EQ(VEMO_BOOT_FS_EXT2_UNCLEAN, VEMOIBootFsState(row.device));
                EXPECT_NE(std::string::npos, log.find("refused to mount damaged boot device " +
                                                      std::string(row.device) + " /tmp/bootmnt"))
                    << log;
            }
            EXPECT_EQ(1, SemValue());
            if (row.logged[0] == '\0') {
                EXPECT_EQ("", log);
            } else {
                EXPECT_NE(std::string::npos, log.find(row.logged)) << log;
                EXPECT_NE(std::string::npos,
                          log.find(std::string(row.device) +
                                   " was not cleanly unmounted, checking it with /sbin/e2fsck"))
                    << log;
            }
        }));
    }
}

// The state read from the first blocks: ext2's superblock, FAT's boot
// sector (the kernel's dirty bit, at its FAT16 and FAT32 places), and
// nothing that a check knows.
TEST(BootFsCheck, StateOfTheFirstBlocks)
{
    TempDir dir;
    // A FAT boot sector: signature, FAT16 size field (0: FAT32), state byte.
    auto fat = [&](const std::string &name, bool fat32, bool dirty) {
        std::string sector(512, '\0');
        sector[510] = '\x55';
        sector[511] = '\xAA';
        sector[22] = fat32 ? 0 : 8;
        sector[fat32 ? 65 : 37] = dirty ? 1 : 0;
        std::string path = dir.path() + "/" + name;
        vemotest::WriteFile(path, sector + std::string(4096, '\0'));
        return path;
    };
    std::string ext2 = dir.path() + "/ext2.img";
    ASSERT_EQ(0, vemotest::Sh("truncate -s 8M " + ext2 + " && mkfs.ext2 -q -F " + ext2 +
                              " >/dev/null 2>&1"));
    std::string zeros = dir.path() + "/zeros.img";
    vemotest::WriteFile(zeros, std::string(8192, '\0'));
    EXPECT_EQ(VEMO_BOOT_FS_CLEAN, VEMOIBootFsState(ext2.c_str()));
    ASSERT_TRUE(vemotest::Ext2StateSet(ext2, 0));
    EXPECT_EQ(VEMO_BOOT_FS_EXT2_UNCLEAN, VEMOIBootFsState(ext2.c_str()));
    ASSERT_TRUE(vemotest::Ext2StateSet(ext2, 1));
    EXPECT_EQ(VEMO_BOOT_FS_CLEAN, VEMOIBootFsState(ext2.c_str()));
    EXPECT_EQ(VEMO_BOOT_FS_CLEAN, VEMOIBootFsState(fat("fat16.img", false, false).c_str()));
    EXPECT_EQ(VEMO_BOOT_FS_VFAT_DIRTY, VEMOIBootFsState(fat("fat16d.img", false, true).c_str()));
    EXPECT_EQ(VEMO_BOOT_FS_CLEAN, VEMOIBootFsState(fat("fat32.img", true, false).c_str()));
    EXPECT_EQ(VEMO_BOOT_FS_VFAT_DIRTY, VEMOIBootFsState(fat("fat32d.img", true, true).c_str()));
    EXPECT_EQ(VEMO_BOOT_FS_UNKNOWN, VEMOIBootFsState(zeros.c_str()));
    EXPECT_EQ(VEMO_BOOT_FS_UNKNOWN, VEMOIBootFsState((dir.path() + "/none").c_str()));
}

// The preen's answer is believed only when the first blocks read clean
// again (fsck.vfat exits 1 both when it repaired and when it gave up), a
// missing preen is told as such, and the check's lines and the preen's own
// output reach the update log. The preens are stand-ins at their paths (an
// overlay over /usr) that write a line on each stream, mark the file system
// clean or leave it, and exit as the row says.
TEST(BootFsCheck, APreenCountsOnlyWhenTheFileSystemReadsCleanAgain)
{
    struct Row {
        const char *name;
        bool ext2;
        bool present; // false: nothing at the tool's path
        bool cleans;  // the stand-in marks the file system clean
        int exit;
        int result;
        const char *verdict; // after the device's path
    };
    const Row rows[] = {
        {"ext2 repaired", true, true, true, 1, 0, " checked by /sbin/e2fsck (exit 1)"},
        {"ext2 left unclean with exit 1", true, true, false, 1, -1,
         " holds errors that /sbin/e2fsck could not repair (exit 1): not mounted"},
        {"ext2 given up with exit 4", true, true, false, 4, -1,
         " holds errors that /sbin/e2fsck could not repair (exit 4): not mounted"},
        {"ext2 preen missing", true, false, false, 0, -1,
         " was not checked, /sbin/e2fsck is missing: not mounted"},
        {"vfat repaired", false, true, true, 1, 0, " checked by /sbin/fsck.vfat (exit 1)"},
        {"vfat given up with exit 1", false, true, false, 1, -1,
         " holds errors that /sbin/fsck.vfat could not repair (exit 1): not mounted"},
        {"vfat given up with exit 4", false, true, false, 4, -1,
         " holds errors that /sbin/fsck.vfat could not repair (exit 4): not mounted"},
        {"vfat preen missing", false, false, false, 0, -1,
         " was not checked, /sbin/fsck.vfat is missing: not mounted"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string device = dir.path() + "/part.img";
        const std::string tool = row.ext2 ? "/sbin/e2fsck" : "/sbin/fsck.vfat";
        if (row.ext2) {
            ASSERT_EQ(0, vemotest::Sh("truncate -s 1M " + device + " && mkfs.ext2 -q -F " + device +
                                      " >/dev/null 2>&1"));
            ASSERT_TRUE(vemotest::Ext2StateSet(device, 0));
        } else {
            // A FAT16 boot sector with the kernel's dirty bit set.
            std::string sector(512, '\0');
            sector[22] = 8;
            sector[37] = 1;
            sector[510] = '\x55';
            sector[511] = '\xAA';
            ASSERT_TRUE(vemotest::WriteFile(device, sector + std::string(4096, '\0')));
        }
        auto check = [&] {
            vemotest::DevWithLog dev;
            ASSERT_NO_FATAL_FAILURE(dev.Setup());
            ASSERT_EQ(0, mount("tmpfs", "/var/log", "tmpfs", 0, nullptr));
            ASSERT_TRUE(vemotest::UsrOverlay(dir.path() + "/usr"));
            unlink(("/usr" + tool).c_str());
            std::string script = "#!/bin/sh\n"
                                 "echo \"$1 $2: on standard output\"\n"
                                 "echo 'on standard error' >&2\n";
            if (row.cleans) {
                script +=
                    row.ext2 ? "printf '\\001\\000' | dd seek=1082" : "printf '\\000' | dd seek=37";
                script += " bs=1 conv=notrunc status=none of=\"$2\"\n";
            }
            script += "exit " + std::to_string(row.exit) + "\n";
            if (row.present) {
                ASSERT_TRUE(vemotest::WriteFile("/usr" + tool, script, 0755));
            }

            EXPECT_EQ(row.result, VEMOIBootFsCheck(device.c_str()));
            EXPECT_EQ(row.cleans ? VEMO_BOOT_FS_CLEAN
                      : row.ext2 ? VEMO_BOOT_FS_EXT2_UNCLEAN
                                 : VEMO_BOOT_FS_VFAT_DIRTY,
                      VEMOIBootFsState(device.c_str()));
            std::string log = dev.Log();
            EXPECT_NE(std::string::npos, log.find(device + row.verdict)) << log;
            // The update log: the check's lines around the preen's own, each
            // after a time stamp and a tab.
            std::string want =
                device + " was not cleanly unmounted, checking it with " + tool + "\n";
            if (row.present) {
                want += (row.ext2 ? "-p " : "-a ") + device + ": on standard output\n" +
                        "on standard error\n";
            }
            want += device + row.verdict + "\n";
            std::string updateLog = vemotest::ReadFile("/var/log/vemoupdate.log");
            EXPECT_EQ(want, StampsCut(updateLog)) << updateLog;
        };
        EXPECT_TRUE(vemotest::PassesIsolated({}, check));
    }
}
