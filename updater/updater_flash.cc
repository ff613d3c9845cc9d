// Flash stage of the upgrade run.
#include "updater/updater_flash.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "boot/vemo_boot.h"
#include "core/vlibc_err.h"
#include "core/vlibc_proc.h"
#include "updater/updater_bios.h"
#include "updater/updater_bootpatch.h"
#include "updater/updater_factory.h"
#include "updater/updater_settings.h"
#include "updater/updater_util.h"
#include "volume/vemo_fs.h"

#define FLASH_ATTEMPTS 5
#define FLASH_VERIFY_PAUSE 5 // seconds between an install and its verification
#define FLASH_UBOOT_SCRIPT "uboot_do_upd.sh"
#define FLASH_EMMC_DEVICE "/dev/sda4"

namespace {

UPDT_RUN_ENDING End(UPDT_FLASH_STAGE *pStage, int code, char stage, UPDT_RUN_ENDING ending)
{
    UPDTRunFail(pStage->pEnd, code, stage, ending);
    return ending;
}

void Pause(unsigned seconds)
{
    struct timespec left = {static_cast<time_t>(seconds), 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void BootPartUnlock()
{
    if (VEMOBootPartUnlock() != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to unlock boot partition");
    }
}

// The patch's boot-loader script; only a shell that cannot be started
// counts, the script's own exit status is not looked at.
int VEMORedBootUpdCheckAndApply()
{
    if (access(FLASH_UBOOT_SCRIPT, F_OK) != 0) {
        VLIBC_LOG(LOG_ERR, "%s(%d): Skip bootloader update, no %s exists", __func__, __LINE__,
                  FLASH_UBOOT_SCRIPT);
        return 0;
    }
    char szCmd[4096];
    snprintf(szCmd, sizeof(szCmd), isGroupUpdate ? "/bin/sh %s -g" : "/bin/sh %s",
             FLASH_UBOOT_SCRIPT);
    if (UPDTShellStatus(szCmd) == -1) {
        VLIBC_LOG(LOG_ERR, "%s(%d):Execute %s Error", __func__, __LINE__, szCmd);
        return -1;
    }
    return 0;
}

// Install and verify, up to five times, with the boot partition locked on
// entry. Returns CONTINUE with the partition still locked.
UPDT_RUN_ENDING ImagesInstallAndVerify(UPDT_FLASH_STAGE *pStage)
{
    for (int attempt = 0; attempt < FLASH_ATTEMPTS; attempt++) {
        if (VEMOBootInstallPatch(pStage->rgBootTable, pStage->cBootTable, pStage->smallUpdate) !=
            0) {
            VLIBC_LOG(LOG_ERR, "failed to install images");
            if (!isGroupUpdate) {
                VEMOBootRestorePatch(pStage->rgBootTable, pStage->cBootTable);
            }
            BootPartUnlock();
            return End(pStage, UPDT_EXIT_IMAGE_INSTALL, 'P', UPDT_RUN_PLAIN);
        }
        UPDTProgressSet('P', 60);
        // Verify what the device holds, not what the page cache still has.
        BootPartUnlock();
        if (!pStage->smallUpdate) {
            Pause(FLASH_VERIFY_PAUSE);
        }
        if (VEMOBootPartLock() != 0) {
            VLIBC_LOG(LOG_ERR, "Failed to mount boot partition");
            return End(pStage, UPDT_EXIT_FLASH, 'P', UPDT_RUN_PLAIN);
        }
        // A small update keeps the partition's manifest: its images are
        // compared with the patch's, so that the backup goes only once the
        // partition holds them whole.
        const int verified = pStage->smallUpdate
                                 ? VEMOBootInstalledSame(pStage->rgBootTable, pStage->cBootTable)
                                 : VEMOBootVerifyInstalled(VEMO_BOOT_MOUNT_POINT);
        if (verified == 0) {
            return UPDT_RUN_SUCCESS;
        }
        VLIBC_LOG(LOG_ERR, "failed to verify images, retry %d", attempt);
        if (isGroupUpdate) {
            BootPartUnlock();
            return End(pStage, UPDT_EXIT_FLASH, 'P', UPDT_RUN_PLAIN);
        }
    }
    BootPartUnlock();
    return End(pStage, UPDT_EXIT_FLASH, 'P', UPDT_RUN_ROLLBACK);
}

// The files that a group update whose patch holds ".update_vemoboot1" also
// puts onto the factory partition, and where. The partition is ext2 without
// a journal (or vfat): each is written durably beside the one it replaces,
// as the factory step writes the loader, so that a power cut at any write
// leaves the old or the new file. A group update has no rollback: the file
// replaced is not kept.
struct FactoryImage {
    const char *szFile;
    UPDT_DURABLE_FILE target;
};

#define FACTORY_IMAGE(dir, file)                                                                   \
    {                                                                                              \
        file, UPDT_DURABLE_FILE_AT(VEMO_BOOT_MOUNT_POINT "/" dir file)                             \
    }

const FactoryImage kFactoryImages[] = {FACTORY_IMAGE("", "rd.gz"), FACTORY_IMAGE("", "zImage"),
                                       FACTORY_IMAGE("EFI/boot/", "grub.conf")};

constexpr int kFactoryImageCount = sizeof(kFactoryImages) / sizeof(kFactoryImages[0]);

// The images as files of a room plan (UPDT_ROOM_FILE).
void FactoryImagesRoomFiles(UPDT_ROOM_FILE *rgFiles)
{
    for (int i = 0; i < kFactoryImageCount; i++) {
        rgFiles[i] = {kFactoryImages[i].target.szPath, UPDTSourceSize(kFactoryImages[i].szFile),
                      NULL};
    }
}

// Whether the loader's files and the images fit before any is written.
int FactoryImagesFit()
{
    UPDT_ROOM_FILE rgFiles[kFactoryImageCount];
    FactoryImagesRoomFiles(rgFiles);
    return VEMOFactoryRoomCheck(rgFiles, kFactoryImageCount);
}

// The order in which the images fit on the mounted factory partition, each
// in the room its old version leaves (those that free room first), counted
// before the first goes: with no backup, a set cut short for room would
// stay. 1, 0 when they do not fit, -1.
int FactoryImagesPlan(int *rgOrder)
{
    UPDT_ROOM_FILE rgFiles[kFactoryImageCount];
    FactoryImagesRoomFiles(rgFiles);
    return UPDTRoomPlan(VEMO_BOOT_MOUNT_POINT, rgFiles, kFactoryImageCount, 0, 0, rgOrder);
}

// Copies the images onto the mounted factory partition and flushes it, with
// a write error seen. 0 or -1.
int FactoryImagesCopy()
{
    UPDTFsSyncBefore(VEMO_BOOT_MOUNT_POINT);
    int rgOrder[kFactoryImageCount];
    if (FactoryImagesPlan(rgOrder) != 1) {
        VLIBC_LOG(LOG_ERR, "no room on vemoboot1 for the images: nothing is written");
        return -1;
    }
    for (int i : rgOrder) {
        const FactoryImage &image = kFactoryImages[i];
        if (VEMOFactoryFileCopy(&image.target, image.szFile, 0) != 0) {
            VLIBC_LOG(LOG_ERR, "Failed to update %s on vemoboot1", image.szFile);
            return -1;
        }
    }
    return UPDTFsSync(VEMO_BOOT_MOUNT_POINT) != 0 ? -1 : 0;
}

// The partition, mounted again, holds the patch's images: what it shows is
// then what its disk kept. 0 or -1.
int FactoryImagesCheck()
{
    for (const FactoryImage &image : kFactoryImages) {
        if (!UPDTFilesSame(image.szFile, image.target.szPath)) {
            VLIBC_LOG(LOG_ERR, "%s on vemoboot1 is not the patch's", image.target.szPath);
            return -1;
        }
    }
    return 0;
}

// Runs one of the steps above with the factory partition mounted. -1 when
// it cannot be mounted.
int FactoryImagesStep(int (*pfnStep)())
{
    if (VEMOBootFactoryPartLock() != 0) {
        // Nothing is held after a failed lock: no unlock.
        VLIBC_LOG(LOG_ERR, "Failed to mount factory partition");
        return -1;
    }
    int rc = pfnStep();
    if (VEMOBootFactoryPartUnlock() != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to unlock factory partition");
    }
    return rc;
}

int FactoryImagesUpdate()
{
    for (int attempt = 0; attempt < FLASH_ATTEMPTS; attempt++) {
        if (FactoryImagesStep(FactoryImagesCopy) == 0 &&
            FactoryImagesStep(FactoryImagesCheck) == 0) {
            return 0;
        }
        VLIBC_LOG(LOG_INFO, "failed to specially update factory partition, retry %d", attempt);
    }
    return -1;
}

// Writes back what an earlier run kept aside on the volume and did not
// put back (a run stopped between a file's removal and its new version),
// before anything of the partitions is removed or written. A copy of a
// file that is there stays for this run's rollback.
int KeptMend()
{
    const bool factory = VEMOFactoryAsideSettle(UPDT_ASIDE_MEND) >= 0;
    const bool boot = VEMOBootAsideSettle(UPDT_ASIDE_MEND) >= 0;
    return factory && boot ? 0 : -1;
}

UPDT_RUN_ENDING BootPartVariant(UPDT_FLASH_STAGE *pStage)
{
    if (KeptMend() != 0) {
        VLIBC_LOG(LOG_ERR,
                  "files kept aside by an earlier run cannot be put back: nothing is written");
        return End(pStage, UPDT_EXIT_FLASH, 'P', UPDT_RUN_PLAIN);
    }
    if (VEMOBootPartLock() != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to mount boot partition");
        return End(pStage, UPDT_EXIT_FLASH, 'P', UPDT_RUN_PLAIN);
    }
    UPDTProgressSet('P', 10);
    if (VEMOBootInitPatch(pStage->rgBootTable, pStage->cBootTable) != 0) {
        VLIBC_LOG(LOG_ERR, "fail to initialize patch info");
        BootPartUnlock();
        return End(pStage, UPDT_EXIT_SETUP, 'P', UPDT_RUN_PLAIN);
    }
    UPDTProgressSet('P', 30);
    if (!isGroupUpdate && VEMOBootBackupPatch(pStage->rgBootTable, pStage->cBootTable) != 0) {
        VLIBC_LOG(LOG_ERR, "failed to backup images");
        BootPartUnlock();
        return End(pStage, UPDT_EXIT_IMAGE_BACKUP, 'P', UPDT_RUN_PLAIN);
    }
    UPDTProgressSet('P', 40);
    UPDT_RUN_ENDING ending = ImagesInstallAndVerify(pStage);
    if (ending != UPDT_RUN_SUCCESS) {
        return ending;
    }
    UPDTProgressSet('P', 70);
    BootPartUnlock();
    UPDTProgressSet('P', 80);

    // A group update keeps nothing to restore: its factory files must fit
    // as a whole before the loader's step writes the first.
    const bool factoryImages = isGroupUpdate && access(".update_vemoboot1", F_OK) == 0;
    if (factoryImages && FactoryImagesFit() != 1) {
        VLIBC_LOG(LOG_ERR,
                  "no room on vemoboot1 for the loader and the images: nothing is written");
        return End(pStage, UPDT_EXIT_FLASH, 'P', UPDT_RUN_ROLLBACK);
    }
    int stop = 0;
    int rc = VEMOFactoryUpdatePatch(&stop);
    if (stop) {
        return End(pStage, rc, 'P', UPDT_RUN_STOP);
    }
    if (rc != 0) {
        VLIBC_LOG(LOG_ERR, "fail to upgrade factory partition");
        return End(pStage, UPDT_EXIT_FLASH, 'P', UPDT_RUN_ROLLBACK);
    }
    if (factoryImages && FactoryImagesUpdate() != 0) {
        VLIBC_LOG(LOG_ERR, "fail to specially upgrade factory partition");
        return End(pStage, UPDT_EXIT_FLASH, 'P', UPDT_RUN_ROLLBACK);
    }
    if (UPDTBiosUpdate() == -1) {
        VLIBC_LOG(LOG_ERR, "fail to upgrade BIOS");
        return End(pStage, UPDT_EXIT_FLASH, 'P', UPDT_RUN_ROLLBACK);
    }
    UPDTProgressSet('P', 100);
    return UPDT_RUN_SUCCESS;
}

// Mounts the eMMC boot storage at the boot mount point unless it is there.
// Images written into the bare mount point would land on the root file
// system and verify there, so a failed mount ends the stage.
int EmmcMount()
{
    // A folder of root: mount(8) then resolves no link planted at the name.
    int fd = VEMOBootMountPointOpen(VEMO_BOOT_MOUNT_POINT);
    if (fd < 0) {
        VLIBC_LOG(LOG_ERR, "Fail to make directory [%s]", VEMO_BOOT_MOUNT_POINT);
        return -1;
    }
    close(fd);
    FS_INFO *pInfo = NULL;
    bool mounted = VEMOFSInfoGet(VEMO_BOOT_MOUNT_POINT, &pInfo) == 1 && pInfo != NULL &&
                   strcmp(pInfo->szDevice, FLASH_EMMC_DEVICE) == 0;
    VEMOFSInfoFree(pInfo);
    if (mounted) {
        VLIBC_LOG(LOG_ERR, "root [%s] is already mounted on [%s]", FLASH_EMMC_DEVICE,
                  VEMO_BOOT_MOUNT_POINT);
        return 0;
    }
    if (UPDTShellStatus("/bin/mount  " FLASH_EMMC_DEVICE " " VEMO_BOOT_MOUNT_POINT) != 0) {
        VLIBC_LOG(LOG_ERR, "Fail to mount volume [%s] on [%s]", FLASH_EMMC_DEVICE,
                  VEMO_BOOT_MOUNT_POINT);
        return -1;
    }
    return 0;
}

// Steps 2 to 5 of the eMMC variant: the exit code, 0 when all went well.
int EmmcImagesWrite(UPDT_FLASH_STAGE *pStage)
{
    PATCH_INFO *pTable = pStage->rgEmmcTable;
    int count = pStage->cEmmcTable;
    if (VEMOBootInitPatch(pTable, count) < 0) {
        VLIBC_LOG(LOG_ERR, "Fail to initialize patch info");
        return UPDT_EXIT_SETUP;
    }
    UPDTProgressSet('P', 20);
    if (!isGroupUpdate && VEMOBootBackupPatch(pTable, count) < 0) {
        VLIBC_LOG(LOG_ERR, "failed to backup images");
        return UPDT_EXIT_IMAGE_BACKUP;
    }
    UPDTProgressSet('P', 30);
    if (VEMOBootInstallPatch(pTable, count, pStage->smallUpdate) != 0) {
        VLIBC_LOG(LOG_ERR, "failed to install images");
        VEMOBootRestorePatch(pTable, count);
        return UPDT_EXIT_IMAGE_INSTALL;
    }
    UPDTProgressSet('P', 40);
    // A small update leaves the partition's manifest as it was.
    int verified = pStage->smallUpdate ? VEMOBootVerifyPatch(VEMO_BOOT_MOUNT_POINT)
                                       : VEMOBootVerifyInstalled(VEMO_BOOT_MOUNT_POINT);
    if (verified != 0) {
        VLIBC_LOG(LOG_ERR, "failed to verify images");
        VEMOBootRestorePatch(pTable, count);
        return UPDT_EXIT_FLASH;
    }
    UPDTProgressSet('P', 50);
    return 0;
}

UPDT_RUN_ENDING EmmcVariant(UPDT_FLASH_STAGE *pStage)
{
    if (EmmcMount() != 0) {
        return End(pStage, UPDT_EXIT_FLASH, 'P', UPDT_RUN_PLAIN);
    }
    UPDTProgressSet('P', 10);
    int code = EmmcImagesWrite(pStage);
    UPDTUmount(VEMO_BOOT_MOUNT_POINT);
    return code != 0 ? End(pStage, code, 'P', UPDT_RUN_PLAIN) : UPDT_RUN_SUCCESS;
}

} // namespace

UPDT_RUN_ENDING UPDTFlashStage(UPDT_FLASH_STAGE *pStage)
{
    static const char *const obsolete[] = {"i211Tools.tgz", "i211-tools.txz",
                                           "realtek-r8168-pg-tools.txz"};
    pStage->cBootTable = 0;
    pStage->cEmmcTable = 0;
    VLIBC_LOG(LOG_ERR, "==== Start flash update ====");
    VLIBC_LOG(LOG_ERR, "This is X86 platform");
    if (pStage->bootPartSwitch) {
        for (const char *szName : obsolete) {
            if (VEMOBootRemoveObsoleteFile(szName) < 0) {
                return End(pStage, UPDT_EXIT_FLASH, 'A', UPDT_RUN_PLAIN);
            }
        }
        memcpy(pStage->rgBootTable, gBootPatchTable, sizeof(gBootPatchTable));
        pStage->cBootTable = BOOT_PATCH_COUNT;
        VLIBC_LOG(LOG_ERR, "The VemoBoot partitions exist.");
    } else if (isEmmcBoot) {
        memcpy(pStage->rgEmmcTable, gBootPatchTable, sizeof(gBootPatchTable));
        pStage->cEmmcTable = BOOT_PATCH_COUNT;
        VLIBC_LOG(LOG_ERR, "The Emmc exist.");
    }
    // The working folder again: the updater folder by its absolute path (a
    // relative first word of the command line was already used to enter it).
    if (!UPDTRunFolderTake(pStage->pEnd)) {
        return pStage->pEnd->ending;
    }
    UPDT_RUN_ENDING ending = UPDT_RUN_SUCCESS;
    UPDTProgressSet('A', 10);
    UPDTProgressSet('P', 0);
    if (VEMORedBootUpdCheckAndApply() != 0) {
        VLIBC_LOG(LOG_ERR, "fail to check if the uboot update is needed");
        return End(pStage, UPDT_EXIT_SETUP, 'P', UPDT_RUN_PLAIN);
    }
    if (pStage->cBootTable > 0) {
        ending = BootPartVariant(pStage);
    } else if (pStage->cEmmcTable > 0) {
        ending = EmmcVariant(pStage);
    }
    if (ending != UPDT_RUN_SUCCESS) {
        return ending;
    }
    VLIBC_LOG(LOG_ERR, "==== Finish flash update ====");
    return UPDT_RUN_SUCCESS;
}
