// The check of a boot partition's file system before it is mounted
// read-write.
//
// Both partitions are ext2 without a journal (the factory partition may be
// vfat). A power cut while one was mounted can leave folder entries on
// inodes and blocks that the allocation maps call free; writing on such a
// file system hands those inodes and blocks out again and spreads the
// damage to other files. So a partition that was not cleanly unmounted is
// preened first, and only one that reads clean after the preen is mounted.
// A clean partition costs one read of its first blocks.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "boot/boot_internal.h"
#include "boot/vemo_boot.h"
#include "core/vlibc_err.h"
#include "core/vlibc_proc.h"
#include "core/vlibc_str.h"

#define BOOT_FSCK_EXT2 "/sbin/e2fsck"
#define BOOT_FSCK_VFAT "/sbin/fsck.vfat"
// The updater's update log: the check and the preen's own words go there
// too, for whoever reads why a partition was not written.
#define BOOT_UPDATE_LOG "/var/log/vemoupdate.log"

namespace {

// The ext2 superblock lies 1024 bytes into the device.
const off_t kExt2SuperOffset = 1024;
const size_t kExt2MagicAt = 56;
const size_t kExt2StateAt = 58;
const uint16_t kExt2Magic = 0xEF53;
const uint16_t kExt2ValidFs = 0x0001; // cleanly unmounted
const uint16_t kExt2ErrorFs = 0x0002; // the kernel met an error

// The FAT boot sector: its signature, the FAT16 size field (0 on FAT32) and
// the state byte in which the kernel sets bit 0 while the volume is mounted.
const size_t kFatSignatureAt = 510;
const size_t kFatSectorsPerFat16At = 22;
const size_t kFat16StateAt = 37;
const size_t kFat32StateAt = 65;
const uint8_t kFatDirty = 0x01;

uint16_t Le16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// A whole read at an offset: true when all cb bytes came.
bool ReadAt(int fd, void *pBuf, size_t cb, off_t offset)
{
    return pread(fd, pBuf, cb, offset) == static_cast<ssize_t>(cb);
}

int Ext2State(int fd)
{
    unsigned char rgSuper[64];
    if (!ReadAt(fd, rgSuper, sizeof(rgSuper), kExt2SuperOffset) ||
        Le16(rgSuper + kExt2MagicAt) != kExt2Magic) {
        return VEMO_BOOT_FS_UNKNOWN;
    }
    uint16_t state = Le16(rgSuper + kExt2StateAt);
    bool clean = (state & kExt2ValidFs) != 0 && (state & kExt2ErrorFs) == 0;
    return clean ? VEMO_BOOT_FS_CLEAN : VEMO_BOOT_FS_EXT2_UNCLEAN;
}

int VfatState(int fd)
{
    unsigned char rgBoot[512];
    if (!ReadAt(fd, rgBoot, sizeof(rgBoot), 0) || rgBoot[kFatSignatureAt] != 0x55 ||
        rgBoot[kFatSignatureAt + 1] != 0xAA) {
        return VEMO_BOOT_FS_UNKNOWN;
    }
    size_t stateAt = Le16(rgBoot + kFatSectorsPerFat16At) == 0 ? kFat32StateAt : kFat16StateAt;
    return (rgBoot[stateAt] & kFatDirty) != 0 ? VEMO_BOOT_FS_VFAT_DIRTY : VEMO_BOOT_FS_CLEAN;
}

// One line of the check: to the system log, and time-stamped to the update
// log beside the preen's output.
[[gnu::format(printf, 1, 2)]] void CheckLog(const char *szFormat, ...)
{
    char szText[1024];
    va_list ap;
    va_start(ap, szFormat);
    vsnprintf(szText, sizeof(szText), szFormat, ap);
    va_end(ap);
    VLIBC_LOG(LOG_ERR, "%s", szText);
    VLIBCErrorLogStampedSet(BOOT_UPDATE_LOG, szText);
}

// Runs the preen as every tool of the run, with its standard output and
// error on one pipe, each line of them appended to the update log: its exit
// code, or -1 when it could not be started or was killed.
int PreenRun(const char *szTool, const char *szOption, const char *szDevice)
{
    char *const rgArgs[] = {const_cast<char *>(szTool), const_cast<char *>(szOption),
                            const_cast<char *>(szDevice), nullptr};
    int status =
        VLIBCProcLinesLog(szTool, VLIBC_PROC_DEFAULT, true, rgArgs, BOOT_UPDATE_LOG, false);
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int VEMOIBootFsState(const char *szDevice)
{
    // O_EXCL on a block device fails with EBUSY while a file system is
    // mounted on it (in any namespace): a mounted file system is never
    // checked.
    int fd = open(szDevice, O_RDONLY | O_EXCL | O_CLOEXEC);
    if (fd < 0) {
        return errno == EBUSY ? VEMO_BOOT_FS_BUSY : VEMO_BOOT_FS_UNKNOWN;
    }
    int state = Ext2State(fd);
    if (state == VEMO_BOOT_FS_UNKNOWN) {
        state = VfatState(fd);
    }
    close(fd);
    return state;
}

int VEMOIBootFsCheck(const char *szDevice)
{
    int state = VEMOIBootFsState(szDevice);
    if (state != VEMO_BOOT_FS_EXT2_UNCLEAN && state != VEMO_BOOT_FS_VFAT_DIRTY) {
        // Clean, mounted elsewhere, or nothing that a check knows: the mount
        // decides.
        return 0;
    }
    bool ext2 = state == VEMO_BOOT_FS_EXT2_UNCLEAN;
    const char *szTool = ext2 ? BOOT_FSCK_EXT2 : BOOT_FSCK_VFAT;
    CheckLog("%s was not cleanly unmounted, checking it with %s", szDevice, szTool);
    if (access(szTool, X_OK) != 0) {
        CheckLog("%s was not checked, %s is missing: not mounted", szDevice, szTool);
        return -1;
    }
    int rc = PreenRun(szTool, ext2 ? "-p" : "-a", szDevice);
    // e2fsck: 0 clean, 1 errors corrected, 2 corrected (a reboot is asked
    // for a mounted file system, which this one is not); 4 and above left
    // errors or could not check. fsck.vfat: 0 clean, 1 errors corrected, but
    // also 1 when it gave up on them. So the answer is believed only when
    // the first blocks read clean again.
    int repaired = ext2 ? 2 : 1;
    if (rc < 0 || rc > repaired || VEMOIBootFsState(szDevice) != VEMO_BOOT_FS_CLEAN) {
        CheckLog("%s holds errors that %s could not repair (exit %d): not mounted", szDevice,
                 szTool, rc);
        return -1;
    }
    CheckLog("%s checked by %s (exit %d)", szDevice, szTool, rc);
    return 0;
}
