// The analysis before a normal upgrade.
#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include "boot/vemo_boot.h"
#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_szlist.h"
#include "disk/vemo_disk.h"
#include "updater/updater_run_end.h"
#include "updater/updater_settings.h"
#include "updater/updater_space.h"
#include "updater/updater_util.h"
#include "volume/vemo_fs.h"
#include "volume/vemo_volume.h"

namespace {

// Runs the checks a patch must pass and stops at the first refusal, handing back its exit code.
// CheckPackageSize fills the patch record first, because the later steps read sizes and model from
// it: system partition, upgrade path, model, then VolumeCheck for older builds. In installer mode
// InstalledSystemCheck repeats the path check against the system on the disk. Two guards undo the
// mount and free the list on whichever return is taken.
constexpr char kFuncName[] = "CheckPackageSize";

// Unmounts the installer's view of the system partition on every return.
struct InstallerRootGuard {
    int isInstaller;
    ~InstallerRootGuard()
    {
        if (isInstaller) {
            UPDTUmount(UPDT_ROOT_MOUNT);
        }
    }
};

// VEMOFSPathEnum receives the address of pList, so the destructor frees whatever list the member
// holds when VolumeCheck returns.
struct ListGuard {
    VLIBSzList *pList;
    ~ListGuard() { VLIBCSzListFree(pList); }
};

// Room for the packages on an ordinary volume, asked of installed builds up
// to 7277: 0 passes, -1 refuses.
int VolumeCheck(const UPDT_PATCH_VERSION *pPatch)
{
    ListGuard list = {VLIBCSzListAlloc(1024)};
    FS_PATH_FILTER filter = {.szPrefix = "/volume", .flags = FS_PATH_FILTER_RW};
    if (!list.pList) {
        VLIBC_LOG(LOG_ERR, "%s, err=%d", kFuncName, -1);
        return -1;
    }
    if (VEMOFSPathEnum(&filter, &list.pList) < 0) {
        VLIBC_LOG(LOG_ERR, "Failed to enumerate file system path, errno=%d \n", VLIBCErrGet());
        VLIBC_LOG(LOG_ERR, "%s, err=%d", kFuncName, -1);
        return -1;
    }

    // In KiB, to match the available bytes divided by 1024 below: a packageExtractSize of 51200
    // asks for 102400.
    const int64_t llNeedKB = 2 * pPatch->packageExtractSize;
    const int nEntries = list.pList->nItem;
    int nExternal = 0;
    for (int i = 0; i < nEntries; i++) {
        const char *szMount = VLIBCSzListGet(list.pList, i);
        VOL_ID volId = {.volNum = 0, .volType = 0};
        if (VEMOVolumePathParse(szMount, &volId) != 1 || volId.volType != VOL_TYPE_VOLUME) {
            nExternal++;
            continue;
        }
        uint64_t ullAvailKB = VEMOFSGetFSAvailSize(szMount) / 1024;
        // One volume with more than the need is enough; exactly 102400 free against a need of
        // 102400 does not pass. Testing for a negative need first keeps the cast from turning it
        // into a huge unsigned number.
        if (llNeedKB < 0 || static_cast<uint64_t>(llNeedKB) < ullAvailKB) {
            if (nEntries != nExternal) {
                VLIBC_LOG(LOG_ERR, "[%s] Find [%d] internal volume, external volume count= [%d]",
                          kFuncName, nEntries, nExternal);
            }
            VLIBC_LOG(LOG_ERR, "%s, err=%d", kFuncName, 0);
            return 0;
        }
    }
    // Also true for an empty list (0 == 0): with no internal volume to measure, the check passes.
    if (nEntries == nExternal) {
        VLIBC_LOG(LOG_ERR, "%s, err=%d", kFuncName, 0);
        return 0;
    }

    VLIBC_LOG(LOG_ERR, "[%s] Find [%d] internal volume, external volume count= [%d]", kFuncName,
              nEntries, nExternal);
    char szMsg[256];
    // The integer division drops the remainder, so 1 is added: a need of 102400 KiB is shown as
    // 101.00 MB.
    snprintf(szMsg, sizeof(szMsg),
             "Insufficient capacity for update. Please make sure the volume has at least %.2f MB "
             "available.",
             static_cast<double>(llNeedKB / 1024 + 1));
    UPDTMessageExtraSet(szMsg);
    VLIBC_LOG(LOG_ERR, "%s, err=%d", kFuncName, -1);
    return -1;
}

// From the installer ramdisk: the path judged against the system found on
// the disk's system partition. 0, or the exit code.
int InstalledSystemCheck(const UPDT_PATCH_VERSION *pPatch)
{
    char szDevPath[32] = "";
    VEMODiskSysDevicePathGet(szDevPath, sizeof(szDevPath));
    if (UPDTMountRootPartition(szDevPath) != 0) {
        VLIBC_LOG(LOG_ERR, "fail to mount root partition at %s", UPDT_ROOT_MOUNT);
        return UPDT_EXIT_ROOT_MOUNT;
    }
    UPDT_SYS_VERSION sys;
    int err = 0;
    memset(&sys, 0, sizeof(sys));
    if (UPDTGetSysVersion(UPDT_ROOT_MOUNT, &sys, &err) < 0) {
        return 0; // no system on the disk
    }
    if (UPDTCheckUpgradePath(&sys, pPatch, 1, 1, &err) < 0) {
        return err;
    }
    return 0;
}

} // namespace

int CheckPackageSize(int isInstaller, UPDT_PATCH_VERSION *pPatch)
{
    // Stands before the checks so that the mount InstalledSystemCheck leaves in place is undone
    // when this function returns, also after a refused path.
    InstallerRootGuard rootGuard = {isInstaller};
    int err = 0;

    memset(pPatch, 0, sizeof(*pPatch));
    if (UPDTGetPatchVersion(szUpdaterDir, pPatch, &err) < 0) {
        return err;
    }

    // An unreadable partition size also answers 0 and ends here. The headroom comes on top: an
    // extractSize of 400000 needs 410240 KiB.
    if (!UPDTSysPartitionCheckSize(pPatch->extractSize)) {
        UPDTMessageExtraSet(
            "System volume is insufficient to extract upgrade patch, please backup all "
            "files and restore to factory default.");
        return UPDT_EXIT_NO_SPACE;
    }

    UPDT_SYS_VERSION sys;
    memset(&sys, 0, sizeof(sys));
    if (UPDTGetSysVersion("/", &sys, &err) < 0 ||
        UPDTCheckUpgradePath(&sys, pPatch, isInstaller, 0, &err) < 0) {
        return err;
    }

    if (strncmp(sys.unique, pPatch->unique, 128) != 0) {
        VLIBC_LOG(LOG_ERR, "Org Unique = [%s], New Unique=[%s]", sys.unique, pPatch->unique);
        return UPDT_EXIT_OTHER_MODEL;
    }

    // VolumeCheck also answers -1 when the list cannot be allocated or filled, so those failures
    // end with the same exit code as a full volume.
    if (sys.buildNumber <= UPDT_VOLUME_CHECK_LAST_BUILD && VolumeCheck(pPatch) < 0) {
        return UPDT_EXIT_NO_SPACE;
    }

    if (isInstaller) {
        return InstalledSystemCheck(pPatch);
    }
    return 0;
}
