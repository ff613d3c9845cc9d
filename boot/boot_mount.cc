// Locked mounts of the factory partition (1) and the boot partition (2).
//
// The mount point lies in world-writable /tmp, where a user may plant a
// link, a file or a folder of her own at the name. So the mount point is
// made a folder of root that others cannot write, the mount is made on a
// descriptor of that very folder, and each later step and the unmount first
// check that the name is still that folder with a file system mounted on it.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "boot/boot_internal.h"
#include "boot/vemo_boot.h"
#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_flags.h"

namespace {

// Removing and creating may race with a planter; a few rounds settle it.
const int kAttempts = 4;

const char *PartDevice(int part)
{
    if (VLIBCConfAliVxr()) {
        return part == 1 ? "/dev/sda1" : "/dev/sda2";
    }
    return part == 1 ? "/dev/vemoboot1" : "/dev/vemoboot2";
}

bool FolderTrusted(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// 0 when the name is a folder of root (no link) on which another file system
// is mounted: its device differs from that of the folder above it.
int MountReached(const char *szMountPoint)
{
    char szParent[4096];
    snprintf(szParent, sizeof(szParent), "%s/..", szMountPoint);
    struct stat st;
    struct stat parent;
    if (lstat(szMountPoint, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        stat(szParent, &parent) != 0 || st.st_dev == parent.st_dev) {
        return -1;
    }
    return 0;
}

// Mounts szDevice on the folder behind fd, ext2 first, then vfat: 0 or -1.
int MountOn(const char *szDevice, const char *szMountPoint, int fd)
{
    char szTarget[64];
    snprintf(szTarget, sizeof(szTarget), "/proc/self/fd/%d", fd);
    if (mount(szDevice, szTarget, "ext2", MS_SILENT, nullptr) == 0) {
        return 0;
    }
    if (errno == EBUSY) {
        return -1;
    }
    if (mount(szDevice, szTarget, "vfat", MS_SILENT, nullptr) == 0) {
        return 0;
    }
    if (errno != EBUSY) {
        syslog(LOG_ERR, "%s(%d): failed to mount boot device %s %s (errno:%d)", __FILE_NAME__,
               __LINE__, szDevice, szMountPoint, errno);
    }
    return -1;
}

// Unmounts the mount point, never through a link planted at its name, and
// only when a file system is mounted on it.
void MountRelease(const char *szMountPoint)
{
    if (MountReached(szMountPoint) == 0) {
        umount2(szMountPoint, UMOUNT_NOFOLLOW);
    }
}

int MountLocked(const char *szDevice, const char *szMountPoint, int mode)
{
    if (mode != 1) {
        MountRelease(szMountPoint);
        VEMOBootUnlock();
        return 0;
    }
    // Mounting without the lock would let the later unlock raise the
    // semaphore above 1 and lower a count that was never raised.
    if (!VEMOBootLock()) {
        return -1;
    }
    if (VEMOBootDevMount(szDevice, szMountPoint) != 0) {
        VEMOBootUnlock();
        return -1;
    }
    return 0;
}

} // namespace

int VEMOBootMountPointOpen(const char *szMountPoint)
{
    for (int attempt = 0; attempt < kAttempts; attempt++) {
        int fd = open(szMountPoint, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            if (FolderTrusted(fd)) {
                return fd;
            }
            close(fd);
        } else if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR) {
            break;
        }
        if (VLIBCFileRemoveTree(szMountPoint) != 0) {
            break;
        }
        if (mkdir(szMountPoint, 0755) != 0 && errno != EEXIST) {
            break;
        }
    }
    syslog(LOG_ERR, "%s(%d): failed to mkdir.", __FILE_NAME__, __LINE__);
    return -1;
}

int VEMOBootMountCheck(void)
{
    if (MountReached(VEMO_BOOT_MOUNT_POINT) != 0) {
        syslog(LOG_ERR, "%s(%d): %s is not the mounted boot device", __FILE_NAME__, __LINE__,
               VEMO_BOOT_MOUNT_POINT);
        return -1;
    }
    return 0;
}

int VEMOBootDevMount(const char *szDevice, const char *szMountPoint)
{
    // Every read-write mount of a boot partition comes here: one that a
    // power cut left unclean is checked first, and one that the check
    // cannot repair is not written.
    if (VEMOIBootFsCheck(szDevice) != 0) {
        syslog(LOG_ERR, "%s(%d): refused to mount damaged boot device %s %s", __FILE_NAME__,
               __LINE__, szDevice, szMountPoint);
        return -1;
    }
    int fd = VEMOBootMountPointOpen(szMountPoint);
    if (fd < 0) {
        return -1;
    }
    int ret = MountOn(szDevice, szMountPoint, fd);
    close(fd);
    return ret;
}

int VEMOBootPartMountLocked(const char *szDevice, int mode)
{
    char szDev[4096];
    snprintf(szDev, sizeof(szDev), "%s", szDevice ? szDevice : "/dev/vemoboot2");
    return MountLocked(szDev, VEMO_BOOT_MOUNT_POINT, mode);
}

int VEMOBootEfiPartMountLocked(int mode)
{
    char szDev[4096];
    snprintf(szDev, sizeof(szDev), "%s", PartDevice(1));
    return MountLocked(szDev, VEMO_BOOT_EFI_MOUNT_POINT, mode);
}

int VEMOBootFactoryPartLock(void) { return VEMOBootPartMountLocked(PartDevice(1), 1); }

int VEMOBootFactoryPartUnlock(void) { return VEMOBootPartMountLocked(nullptr, 0); }

int VEMOBootPartLock(void) { return VEMOBootPartMountLocked(PartDevice(2), 1); }

int VEMOBootPartUnlock(void) { return VEMOBootPartMountLocked(nullptr, 0); }
