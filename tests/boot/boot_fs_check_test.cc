// The check before a boot partition is mounted: what the first blocks of
// the device say, and the locked mounts of ext2 loop images marked as a
// power cut leaves them, checked by the machine's real e2fsck.
#include <fcntl.h>
#include <stdint.h>
#include <unistd.h>

#include <string>

#include "boot/boot_internal.h"
#include "boot/vemo_boot.h"
#include "tests/boot/boot_fixture.h"
#include "tests/support/ext2_damage.h"
#include "tests/support/files.h"
#include "tests/support/host_needs.h"
#include "tests/support/isolation.h"

using boottest::BootFixture;
using boottest::SemValue;
using vemotest::TempDir;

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
