// Locked mounts of the factory partition (1) and the boot partition (2).
#include <errno.h>
#include <stdio.h>
#include <sys/mount.h>

#include "boot/vemo_boot.h"
#include "core/vlibc_err.h"
#include "core/vlibc_flags.h"
#include "core/vlibc_proc.h"

namespace {

const char *PartDevice(int part)
{
    if (VLIBCConfAliVxr()) {
        return part == 1 ? "/dev/sda1" : "/dev/sda2";
    }
    return part == 1 ? "/dev/vemoboot1" : "/dev/vemoboot2";
}

int MountLocked(const char *szDevice, const char *szMountPoint, int mode)
{
    if (mode != 1) {
        umount(szMountPoint);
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

int VEMOBootDevMount(const char *szDevice, const char *szMountPoint)
{
    if (VLIBCExec("/bin/mkdir", "-p", szMountPoint) != 0) {
        syslog(LOG_ERR, "%s(%d): failed to mkdir.", __FILE_NAME__, __LINE__);
        return -1;
    }
    if (mount(szDevice, szMountPoint, "ext2", MS_SILENT, nullptr) == 0) {
        return 0;
    }
    if (errno == EBUSY) {
        return -1;
    }
    if (mount(szDevice, szMountPoint, "vfat", MS_SILENT, nullptr) == 0) {
        return 0;
    }
    if (errno != EBUSY) {
        syslog(LOG_ERR, "%s(%d): failed to mount boot device %s %s (errno:%d)", __FILE_NAME__,
               __LINE__, szDevice, szMountPoint, errno);
    }
    return -1;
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
