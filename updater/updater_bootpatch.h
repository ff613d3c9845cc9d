// Boot-partition image patch: writes a patch's boot images onto the boot
// partition mounted at "/tmp/bootmnt", backs up the images it replaces into
// "{volume}/vemob@ckup", puts them back, and verifies the partition against
// its manifest.
#pragma once

#include "updater/updater_util.h"
#include <stdint.h>

// One entry of a patch table. The boot-partition table uses `part`, `file`,
// `datalen`, `fneedupdate` and `required`; the flash table all of them.
struct PATCH_INFO {
    const char *part;     // the image's name on the boot partition (flash: partition name)
    const char *file;     // the image's file name in the patch folder
    uint32_t start;       // flash offset of the partition
    uint64_t datalen;     // bytes allocated to the file (blocks * 512); flash: its length
    uint32_t size;        // bytes of the flash partition
    int32_t balance;      // spare erase blocks
    int32_t resize;       // erase blocks moved into or out of the partition
    uint32_t fneedupdate; // 1: the entry is to be written (the patch carries the file)
    uint32_t required;    // 1: the patch must carry the file
};

#define BOOT_PATCH_COUNT 8
#define BOOT_PATCH_BACKUP_DIR "vemob@ckup"
// The folders of the backup folder that hold the files kept aside while
// their new versions are written: the factory partition's and the boot
// partition's (a group update's), each under its path on the partition.
#define BOOT_PATCH_ASIDE_FACTORY "vemoboot1"
#define BOOT_PATCH_ASIDE_BOOT "vemoboot2"

// The boot-partition patch table; never written: callers copy it into a
// working table and pass the copy with BOOT_PATCH_COUNT.
extern const PATCH_INFO gBootPatchTable[BOOT_PATCH_COUNT];

// Fills `fneedupdate` and `datalen` of each entry. 0 or -1.
int VEMOBootInitPatch(PATCH_INFO *pTable, int count);
// Copies the images that will be replaced into the backup folder, emptied
// first. 0 or -1.
int VEMOBootBackupPatch(PATCH_INFO *pTable, int count);
// Installs the patch's images and, unless smallUpdate, rebuilds the
// partition's manifest from the patch's. 0, -1, or the error code of a failed
// version read (positive).
int VEMOBootInstallPatch(PATCH_INFO *pTable, int count, int smallUpdate);
// Puts the backed-up images back. 0 when every entry was restored, else -1.
int VEMOBootRestorePatch(PATCH_INFO *pTable, int count);
// The boot partition mounted again after an install holds the patch's
// images (and none of those the install removes). 0 or -1 logged.
int VEMOBootInstalledSame(const PATCH_INFO *pTable, int count);
// The boot partition mounted again after a restore holds the backup's
// images (and none of those the backup did not hold). 0 or -1 logged.
int VEMOBootRestoredCheck(const PATCH_INFO *pTable, int count);
// Settles the copies of boot images that a group update, which keeps no
// backup, kept aside on the upgrade volume (UPDTAsideSettle).
int VEMOBootAsideSettle(UPDT_ASIDE_SETTLE how);
// Checks a directory against its manifest. 0 or -1.
int VEMOBootVerifyPatch(const char *szDir);
// Checks the boot partition mounted at szDir after an install: its images
// against its manifest, and that manifest against the one the install
// wrote ("/tmp/checksum.vemo.tmp"). 0 or -1.
int VEMOBootVerifyInstalled(const char *szDir);
// Takes the boot lock and mount itself, removes /tmp/bootmnt/{name} when it
// exists. 0 (absent or removed), -1 (no mount), or the removal's positive
// wait status.
int VEMOBootRemoveObsoleteFile(const char *szName);

// Hands every line of the patch's manifest "checksum.vemo" whose name field
// is szName (or a file in the folder szName) to pfnLine with pCtx, a line of
// up to 1023 bytes at a time; pfnLine returns 0 or -1. The lines are those
// "/bin/grep -i -F" finds for szName. Returns grep's exit status (1: no
// line names the file, 2: no regular manifest; 128 plus the signal number
// when grep was killed), -1 when grep could not be started or waited for,
// or -2 when a pfnLine call failed.
int UPDTManifestLinesCollect(const char *szName, int (*pfnLine)(const char *szLine, void *pCtx),
                             void *pCtx);
