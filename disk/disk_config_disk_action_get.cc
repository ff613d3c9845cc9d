// The actions of the disk action databases that apply to one disk.
#include <regex.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_str.h"
#include "disk/vemo_disk.h"
#include "disk/vemo_disk_db.h"
#include "smartctl/vemo_smart.h"

namespace {

// What is known of the disk for the match.
struct DiskFacts {
    // Borrowed from the caller, not copied; the vendor, card and unit checks use it again for each
    // entry.
    const char *szDevPath;
    char szModel[32];
    char szFirm[32];
    int container;
    unsigned build;
};

// The disk's facts: 0 or -1.
int DiskFactsGet(const char *szDevPath, DiskFacts *pFacts)
{
    // The steps stop at the first failure, so the facts are complete only when 0 is returned.
    pFacts->szDevPath = szDevPath;
    char szModel[32] = {};
    if (VEMOLnxDiskModelGet(szDevPath, szModel, sizeof(szModel)) != 0) {
        VLIBC_LOG(LOG_ERR, "Get Disk Model Error %s", szDevPath);
        return -1;
    }
    // Trims from the local buffer into the one in the facts; both hold 32 bytes, so the result
    // fits.
    if (VLIBCStrTrimSpace(szModel, pFacts->szModel) <= 0) {
        VLIBC_LOG(LOG_ERR, "Trim space error %s", szModel);
        return -1;
    }
    // Needed only because the call returns firmware and serial number together.
    char szSerial[32] = {};
    if (SmartFirmAndSerialRead(szDevPath, pFacts->szFirm, sizeof(pFacts->szFirm), szSerial,
                               sizeof(szSerial)) != 0) {
        VLIBC_LOG(LOG_ERR, "SmartFirmAndSerialRead error %s", szDevPath);
        return -1;
    }
    if (VEMODiskContainerGet(szDevPath, &pFacts->container) != 0) {
        VLIBC_LOG(LOG_ERR, "Can't get %s container info\n", szDevPath);
        return -1;
    }
    char szBuild[32] = {};
    if (VLIBCFileGetKeyValue(VEMO_VXR_VERSION_FILE, "buildnumber", szBuild, sizeof(szBuild), 0) <=
        0) {
        VLIBC_LOG(LOG_ERR, "Failed to get value of %s in %s", "buildnumber", VEMO_VXR_VERSION_FILE);
        return -1;
    }
    int build = 0;
    // The value is read as text first, so a build number without leading digits is caught here
    // instead of becoming 0.
    if (sscanf(szBuild, "%d", &build) != 1) {
        VLIBC_LOG(LOG_ERR, "Failed to get VXR Version %s", szBuild);
        return -1;
    }
    pFacts->build = static_cast<unsigned>(build);
    return 0;
}

// An entry marked internal takes only internal disks and must not name a unit as well. Otherwise
// an empty unit name accepts any location, and a given one requires a disk in an expansion unit.
bool LocationMatch(const DISK_ACTION_ENTRY &e, const DiskFacts &d)
{
    if (e.isInternal == 1) {
        return d.container == DISK_CONTAINER_INTERNAL && e.szEunit[0] == '\0';
    }
    if (e.szEunit[0] == '\0') {
        return true;
    }
    // The container is tested first, so the unit's name is looked up only for disks that are in
    // one.
    char szHost[32] = {};
    if (d.container != DISK_CONTAINER_EUNIT ||
        VEMODiskLocateHostGet(d.szDevPath, szHost, sizeof(szHost)) != 0) {
        return false;
    }
    // "ALL" has to be spelled exactly, while other names match as part of the unit name in any
    // case: "eq874" accepts "EQ874-2".
    return strcmp(e.szEunit, "ALL") == 0 || strcasestr(szHost, e.szEunit) != nullptr;
}

// All conditions must hold, and evaluation stops at the first that fails. An empty version,
// firmware or adapter card places no restriction; the model has to be "ALL" or a matching pattern.
// Firmware matches as a case-insensitive part of the disk's revision.
bool EntryApplies(const DISK_ACTION_ENTRY &e, const DiskFacts &d)
{
    return (strcmp(e.szModel, "ALL") == 0 ||
            VEMOStrRegexMatch(d.szModel, e.szModel, REG_EXTENDED, REG_NOTEOL, 0) == 1) &&
           (e.szVersion[0] == '\0' || VEMODiskBuildRangeMatch(d.build, e.szVersion) == 1) &&
           VEMODiskVendorMatch(d.szDevPath, e.szVendor) == 1 &&
           VEMODiskAdapterCardMatch(d.szDevPath, e.szAdapterCard) == 1 &&
           (e.szFirmware[0] == '\0' || strcasestr(d.szFirm, e.szFirmware) != nullptr) &&
           LocationMatch(e, d);
}

// The actions of the applying entries appended in order: 0 or -1.
int ActionsCollect(const DISK_ACTION_DB &db, const DiskFacts &d, int *pMask,
                   DISK_ACTION_LIST **ppList)
{
    // Points at the link to fill next, first the caller's head and then the last node's next, so
    // nodes keep the database order without a walk. The list must be empty at the start.
    DISK_ACTION_LIST **ppTail = ppList;
    for (int i = 0; i < db.count; i++) {
        const DISK_ACTION_ENTRY &e = db.pEntries[i];
        // Each remaining entry adds a node and sets the bit of its action. Actions 1 and 3 give
        // the mask 2 + 8 = 10; a repeated action adds another node but no new bit.
        if (e.action == DISK_ACTION_NONE || !EntryApplies(e, d)) {
            continue;
        }
        *pMask |= 1 << e.action;
        // Zero-filled memory leaves next NULL, which ends the list at the newest node.
        DISK_ACTION_LIST *pNode = static_cast<DISK_ACTION_LIST *>(calloc(1, sizeof(*pNode)));
        // The nodes built so far are freed, so a failed call leaves the caller an empty list.
        if (!pNode) {
            VLIBC_LOG(LOG_ERR, "Allocate DISK_ACTION_LIST failed");
            VLIBC_LOG(LOG_ERR, "Failed to append new disk action to action list");
            VEMODiskActionListFree(ppList);
            return -1;
        }
        pNode->action = e.action;
        snprintf(pNode->szExtraInfo, sizeof(pNode->szExtraInfo), "%s", e.szExtraInfo);
        *ppTail = pNode;
        ppTail = &pNode->next;
    }
    return 0;
}

} // namespace

// Reads the standard database and then the custom one into the same *pDb, which the caller
// releases with VEMODiskParseEnumFree after success. szDir must end in a slash, as the names are
// appended directly.
int VEMODiskActionDbLoad(const char *szDir, DISK_ACTION_DB *pDb)
{
    if (!szDir || !pDb) {
        VLIBC_ERR_SET(VEMO_DISK_ERR_ACTION_DB);
        return -1;
    }
    char szPath[4096] = {};
    snprintf(szPath, sizeof(szPath), "%sdiskaction.xml", szDir);
    if (VEMODiskParseEnum(szPath, pDb, "/disk_control/disk", 0) != 0) {
        VLIBC_ERR_SET(VEMO_DISK_ERR_ACTION_DB);
        return -1;
    }
    char szFormat[4096] = {};
    // The doubled percent sign survives this call as "%s": "/db/" gives
    // "/db/%s_diskaction_custom.xml", the template for the next step.
    snprintf(szFormat, sizeof(szFormat), "%s%%s_diskaction_custom.xml", szDir);
    // Without a host model there is no custom database: an empty name is
    // no file.
    char szCustom[4096] = {};
    if (VEMODiskDbModelReplaceName(szFormat, szCustom, sizeof(szCustom)) != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to get custom db path: %s", szCustom);
        szCustom[0] = '\0';
    }
    if (VEMODiskParseEnum(szCustom, pDb, "/disk_control_custom/disk", 1) != 0) {
        VLIBC_ERR_SET(VEMO_DISK_ERR_ACTION_DB);
        return -1;
    }
    return 0;
}

// On success *pMask has one bit for each action found and *ppList the matching nodes, which the
// caller frees with VEMODiskActionListFree. No applying entry is a success too, with mask 0 and an
// empty list.
int VEMODiskConfigDiskActionGet(const char *szDevPath, int *pMask, DISK_ACTION_LIST **ppList)
{
    // *ppList must be NULL on entry; a list that is already filled is freed and the call refused.
    if (!szDevPath || !pMask || !ppList || *ppList) {
        VLIBC_LOG(LOG_ERR, "Invalid parameter.");
        if (ppList && *ppList) {
            VEMODiskActionListFree(ppList);
        }
        return -1;
    }
    *pMask = 0;
    // Starts zeroed because both databases are read into it one after the other.
    DISK_ACTION_DB db = {};
    if (VEMODiskActionDbLoad(VEMO_DISK_ACTION_DIR, &db) != 0) {
        return -1;
    }
    DiskFacts facts = {};
    int ret = DiskFactsGet(szDevPath, &facts);
    if (ret == 0) {
        ret = ActionsCollect(db, facts, pMask, ppList);
    }
    // Runs whether or not the match succeeded. The list nodes hold copies of the action and its
    // extra text, so they outlive the database.
    VEMODiskParseEnumFree(&db);
    return ret;
}

// Leaves the caller's pointer NULL, so an empty list or a second call does nothing.
void VEMODiskActionListFree(DISK_ACTION_LIST **ppList)
{
    if (!ppList) {
        VLIBC_LOG(LOG_ERR, "ERROR: Invalid argument");
        return;
    }
    while (*ppList) {
        // The link has to be saved first, since the node cannot be read once it is freed.
        DISK_ACTION_LIST *pNext = (*ppList)->next;
        free(*ppList);
        *ppList = pNext;
    }
}
