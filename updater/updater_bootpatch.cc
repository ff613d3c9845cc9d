// Boot-partition patch table, initialise, verify and the removal of obsolete
// files.
#include "updater/updater_bootpatch.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "boot/vemo_boot.h"
#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "lib/cksum/vemo_cksum.h"
#include "updater/updater_util.h"

// The vendor image is spelled "vender" in the patch folder; on the boot
// partition, in the backup and in the manifest it is "vendor".
const PATCH_INFO gBootPatchTable[BOOT_PATCH_COUNT] = {
    {"zImage", "zImage", 0, 0, 0, 0, 0, 0, 1},
    {"rd.gz", "rd.gz", 0, 0, 0, 0, 0, 0, 1},
    {"vendor", "vender", 0, 0, 0, 0, 0, 0, 0},
    {"grub_cksum.vemo", "grub_cksum.vemo", 0, 0, 0, 0, 0, 0, 1},
    {"hda1.tgz", "hda1.tgz", 0, 0, 0, 0, 0, 0, 0},
    {"updater", "updater", 0, 0, 0, 0, 0, 0, 0},
    {"VERSION", "VERSION", 0, 0, 0, 0, 0, 0, 0},
    {"checksum.vemo", "checksum.vemo", 0, 0, 0, 0, 0, 0, 0},
};

// An optional image that the patch does not carry: the allocated size of
// the image now on the boot partition, 0 when there is none.
static int InitAbsentEntry(PATCH_INFO *pEntry)
{
    char szPath[512];
    snprintf(szPath, sizeof(szPath), "%s/%s", VEMO_BOOT_MOUNT_POINT, pEntry->part);
    struct stat st;
    if (stat(szPath, &st) == 0) {
        pEntry->datalen = static_cast<uint64_t>(st.st_blocks) * 512;
    } else if (errno == ENOENT) {
        pEntry->datalen = 0;
    } else {
        VLIBC_LOG(LOG_ERR, "Failed to stat file %s", szPath);
        return -1;
    }
    return 0;
}

int VEMOBootInitPatch(PATCH_INFO *pTable, int count)
{
    for (int i = 0; i < count; i++) {
        PATCH_INFO *pEntry = &pTable[i];
        // Only a regular file is an image: copying a pipe would hang.
        if (!VLIBCFileIsRegFile(pEntry->file)) {
            pEntry->fneedupdate = 0;
            if (pEntry->required == 1) {
                VLIBC_LOG(LOG_ERR, "Lake of %s for upgrade", pEntry->file);
                return -1;
            }
            if (InitAbsentEntry(pEntry) != 0) {
                return -1;
            }
            continue;
        }
        struct stat st;
        if (stat(pEntry->file, &st) != 0) {
            syslog(LOG_ERR, "%s(%d): failed to stat file %s", "VEMOBootInitPatch", __LINE__,
                   pEntry->file);
            return -1;
        }
        pEntry->fneedupdate = 1;
        pEntry->datalen = static_cast<uint64_t>(st.st_blocks) * 512;
    }
    return 0;
}

int VEMOBootVerifyPatch(const char *szDir) { return VEMOCksumCheckDir(szDir) != 0 ? -1 : 0; }

int VEMOBootRemoveObsoleteFile(const char *szName)
{
    if (VEMOBootPartLock() != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to mount boot partition");
        return -1;
    }
    int result = VEMOBootMountCheck();
    char szPath[512];
    snprintf(szPath, sizeof(szPath), "%s/%s", VEMO_BOOT_MOUNT_POINT, szName);
    char szCmd[1024];
    if (result == 0 && access(szPath, F_OK) == 0) {
        // Emptied in a flush of its own first: the partition is ext2 without
        // a journal, and a removal that frees blocks is not safe against a
        // power cut in the flush that writes it.
        if (UPDTDurableEmpty(szPath, VEMO_BOOT_MOUNT_POINT) != 0 ||
            UPDTCmdFormat(szCmd, sizeof(szCmd), "/bin/rm -f %s", szPath) < 0) {
            result = -1;
        } else {
            result = system(szCmd);
            if (result != 0) {
                VLIBC_LOG(LOG_ERR, "Failed to remove file:%s, Err[%d]", szPath,
                          UPDTWaitResult(result, result));
            }
        }
    }
    VEMOBootPartUnlock();
    return result;
}
