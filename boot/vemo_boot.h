// Boot partitions: the system-wide boot lock, the locked mounts of the
// factory partition (1) and the boot partition (2) at "/tmp/bootmnt", and the
// platform queries the updater needs beside them (hardware version, flash
// geometry).
//
// The lock is a System V semaphore (one set, one semaphore, key
// VEMO_BOOT_SEM_KEY, value 1 when free, mode 0600: only root takes it) plus a
// reference count kept by the kernel in VEMO_BOOT_INSTALL_FLAG. A set at the
// key that another user made or that others may use is removed and made
// afresh. Every semaphore operation carries
// SEM_UNDO, so the kernel gives the lock back when a holder dies.
//
// Nothing here sets the error state: results are the return values, and
// failures are logged.
#pragma once

#define VEMO_BOOT_SEM_KEY 0x09335808
#define VEMO_BOOT_INSTALL_FLAG "/proc/sys/kernel/vemo_install_flag"
#define VEMO_BOOT_HW_VERSION "/proc/sys/kernel/vemo_hw_version"
#define VEMO_BOOT_MOUNT_POINT "/tmp/bootmnt"
#define VEMO_BOOT_EFI_MOUNT_POINT "/boot/efi"

// Size of the flash geometry record that VEMOMTDGetDeviceInfo fills (the
// kernel's struct mtd_info_user as MEMGETINFO writes it).
#define VEMO_MTD_INFO_SIZE 32

// The semaphore id through *pSemId: 1, or 0 (also for a NULL pointer).
int VEMOBootSemGet(int *pSemId);
// Releases the boot semaphore (+1): 1 or 0.
int VEMOBootSemSignal(void);
// Waits for the boot semaphore, then raises the kernel count: 1 or 0.
int VEMOBootLock(void);
// Lowers the kernel count, then releases the semaphore: 1, or 0 when the
// count could not be written (the semaphore is released all the same).
int VEMOBootUnlock(void);
// Whether the kernel keeps the boot reference count: always 1.
int VEMOBootInstallFlagSupported(void);

// Makes szMountPoint a folder of root that others cannot write (whatever
// else stands at the name is removed and the folder made with mkdir(2)) and
// opens it O_DIRECTORY|O_NOFOLLOW: the descriptor, or -1 (logged).
int VEMOBootMountPointOpen(const char *szMountPoint);
// Mounts szDevice, ext2 first, then vfat, on the folder that
// VEMOBootMountPointOpen gives for szMountPoint: 0 or -1. A file system that
// was not cleanly unmounted is checked and repaired first ("/sbin/e2fsck -p",
// "/sbin/fsck.vfat -a"); one that the check cannot repair is not mounted
// (-1, logged).
int VEMOBootDevMount(const char *szDevice, const char *szMountPoint);
// 0 when "/tmp/bootmnt" is a folder of root, no link, with a file system
// mounted on it; -1 (logged) otherwise. Steps that work below the mount point
// ask first.
int VEMOBootMountCheck(void);
// Mode 1: lock, then mount szDevice (NULL: partition 2) at "/tmp/bootmnt";
// 0 only with the lock held and the partition mounted. Any other mode:
// unmount "/tmp/bootmnt" (never through a link) and unlock, 0.
int VEMOBootPartMountLocked(const char *szDevice, int mode);
// The same for partition 1 at "/boot/efi".
int VEMOBootEfiPartMountLocked(int mode);

// Lock and mount partition 1 / partition 2 at "/tmp/bootmnt"; unmount and
// unlock. 0 or -1. An unlock call follows only a successful lock call.
int VEMOBootFactoryPartLock(void);
int VEMOBootFactoryPartUnlock(void);
int VEMOBootPartLock(void);
int VEMOBootPartUnlock(void);

// Under the boot lock, unmounts "/tmp/bootmnt" when something is still
// mounted there (left by a process that was stopped while it held the
// partition); call it only when no live holder can have it mounted. 0
// (nothing mounted, or unmounted), -1 (no lock, or the unmount failed).
int VEMOBootStaleMountRelease(void);

// The first line of the hardware version, cut before "-j": 0 or -1.
int VEMOHWVersionGet(char *szVersion, int cbVersion);
// Fills pInfo (at least VEMO_MTD_INFO_SIZE bytes) with the geometry of the
// flash device szDevPath: 0 or -1.
int VEMOMTDGetDeviceInfo(const char *szDevPath, void *pInfo, int cbInfo);
