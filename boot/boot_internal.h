// Internal functions of the boot folder, for its own files and tests.
#pragma once

// What the first blocks of a boot partition's device say of its file system.
enum {
    VEMO_BOOT_FS_CLEAN = 0,        // ext2 cleanly unmounted, or vfat not dirty
    VEMO_BOOT_FS_UNKNOWN = 1,      // no ext2 or FAT file system read (or no device)
    VEMO_BOOT_FS_EXT2_UNCLEAN = 2, // ext2 not cleanly unmounted, or marked with errors
    VEMO_BOOT_FS_VFAT_DIRTY = 3,   // vfat whose dirty flag is set
    VEMO_BOOT_FS_BUSY = 4,         // a file system is mounted on the device
};

// The state of the file system on szDevice, read without mounting it.
int VEMOIBootFsState(const char *szDevice);

// Called under the boot lock before a partition is mounted read-write: a
// file system that was not cleanly unmounted is preened ("/sbin/e2fsck -p",
// "/sbin/fsck.vfat -a"), the preen's output appended to the update log; one
// that is clean, mounted or unknown is left to the mount. 0 to mount, when
// the preen answered that it repaired the file system and its first blocks
// read clean again; -1 (logged) when the preen is missing, failed or left it
// unclean.
int VEMOIBootFsCheck(const char *szDevice);
