// The pre-check's drive-firmware note: the maker's own drives asked of the
// compatibility database for the patch's build.
#include <syslog.h>

#include <string>

#include "core/vlibc_err.h"
#include "disk/vemo_disk.h"
#include "disk/vemo_disk_db.h"
#include "drive_bundle/vemo_drive_bundle.h"
#include "updater/updater_precheck.h"

// Returns one warning text when the compatibility database does not report a drive as supported
// for the patch's build. The walk stops at the first such drive, so several of them still give a
// single note. A failed enumeration is logged and returns an empty string, just as a run without
// findings does.
std::string UPDTPrecheckDriveNote(const UPDT_PRECHECK *pCtx, int patchBuild)
{
    DISK_INFO_LIST *pList = nullptr;
    if (VEMODriveBundleDriveEnum(&pList) < 0) {
        VLIBC_LOG(LOG_ERR, "Fail to enum Vemora drive");
        return "";
    }
    std::string note;
    for (DISK_INFO_LIST *pNode = pList; pNode; pNode = pNode->next) {
        const char *szDevPath = pNode->pDisk->szDevPath;
        if (VEMODiskCompatibilityGet(szDevPath, patchBuild, 0, 1) != VEMO_DISK_COMPAT_SUPPORT) {
            char szText[1024];
            UPDTPrecheckText(pCtx, "fwupgrade_upgrade_vxr_warning", szText, sizeof(szText));
            note = std::string(szText) + "<br>";
            break;
        }
    }
    VEMODiskInfoListFree(pList);
    return note;
}
