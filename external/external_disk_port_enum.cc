// Names of the kernel block devices of one port type, found by globbing
// "/sys/block" and classifying each name.
#include <glob.h>
#include <stdio.h>
#include <string.h>

#include "core/vlibc_err.h"
#include "core/vlibc_flags.h"
#include "core/vlibc_szlist.h"
#include "disk/vemo_disk.h"
#include "external/vemo_external.h"

namespace {

bool PortWanted(DISK_PORT_TYPE type, const DISK_PORT_TYPE *pTypes, int nTypes)
{
    // Without a type list even names classified as DISK_PORT_NONE are accepted.
    if (!pTypes) {
        return type != DISK_PORT_BLOCKED;
    }
    for (int i = 0; i < nTypes; i++) {
        if (pTypes[i] == type) {
            return true;
        }
    }
    return false;
}

// Appends the wanted names of one pattern's matches: 0 or -1.
int GlobOne(const char *szPattern, const DISK_PORT_TYPE *pTypes, int nTypes, VLIBSzList **ppslNames)
{
    glob_t g = {};
    const int rc = glob(szPattern, 0, nullptr, &g);
    // No match is an ordinary result, for instance when no such disk is present, and must not
    // abort the remaining patterns.
    if (rc == GLOB_NOMATCH) {
        globfree(&g);
        return 0;
    }
    if (rc != 0) {
        VEMODiskGlobFailLog(rc, szPattern);
        globfree(&g);
        return -1;
    }
    int ret = 0;
    for (size_t i = 0; i < g.gl_pathc; i++) {
        const char *szSlash = strrchr(g.gl_pathv[i], '/');
        if (!szSlash) {
            continue;
        }
        const char *szName = szSlash + 1;
        // The bare name is classified first, and the push runs for wanted types alone.
        if (PortWanted(VEMOExternalDiskPortCheck(szName), pTypes, nTypes) &&
            VLIBCSzListPush(ppslNames, szName) < 0) {
            // Names appended before the failure stay in the caller's list.
            ret = -1;
            break;
        }
    }
    globfree(&g);
    return ret;
}

// Prefix patterns of a port type into *pslPatterns: 0, or -1 for a type
// without names.
int PortPatterns(DISK_PORT_TYPE type, VLIBSzList **ppslPatterns)
{
    // Unused slots stay null and are skipped by the loop below.
    const char *aszPrefix[2] = {};
    const char *szFormat = "/sys/block/%s*";
    // Four types share the "sd" prefix, so a pattern yields candidates only; PortWanted then picks
    // the disks whose port type really matches.
    switch (type) {
        case DISK_PORT_INTERNAL:
        case DISK_PORT_ESATA:
        case DISK_PORT_EUNIT:
        case DISK_PORT_USB: aszPrefix[0] = "sd"; break;
        case DISK_PORT_BOOT:
            aszPrefix[0] = "vemoboot";
            // No trailing star: the boot device is matched by its exact name, without its
            // partitions or similar names.
            szFormat = "/sys/block/%s";
            break;
        case DISK_PORT_ISD: aszPrefix[0] = "isd"; break;
        case DISK_PORT_M2:
            // DISK_PORT_M2 covers "sd" disks whose bit is set in the cache mask as well as "nvc"
            // devices, hence two patterns.
            aszPrefix[0] = "sd";
            if (!VLIBCConfBlockM2Sata()) {
                aszPrefix[1] = "nvc";
            }
            break;
        case DISK_PORT_SYSD: aszPrefix[0] = "sysd"; break;
        default: return -1;
    }
    for (const char *szPrefix : aszPrefix) {
        if (!szPrefix) {
            continue;
        }
        char szPattern[128];
        snprintf(szPattern, sizeof(szPattern), szFormat, szPrefix);
        if (VLIBCSzListPush(ppslPatterns, szPattern) < 0) {
            return -1;
        }
    }
    return 0;
}

// An output list to append to; else the log line of a missing one.
bool OutputValid(VLIBSzList **ppslNames)
{
    if (ppslNames && *ppslNames) {
        return true;
    }
    VLIBC_LOG(LOG_ERR, "device name list can not be NULL");
    return false;
}

// The smaller of two system disks by slot, then index: -1 or 1 into *pOrder,
// false when a name cannot be parsed or both sit at the same place.
bool SystemDiskCompare(const char *szA, const char *szB, int *pOrder)
{
    DISK_PATH a = {}, b = {};
    if (VEMODiskPathParse(szA, &a) != 0 || VEMODiskPathParse(szB, &b) != 0) {
        return false;
    }
    // Two entries at the same place have no order, so a duplicate makes the whole sort fail
    // instead of being dropped.
    if (a.slot == b.slot && a.index == b.index) {
        return false;
    }
    *pOrder = (a.slot < b.slot || (a.slot == b.slot && a.index < b.index)) ? -1 : 1;
    return true;
}

// Appends the names in ascending DISK_PATH order by repeated selection of
// the smallest: 0 or -1.
int SystemDisksSortedPush(VLIBSzList *pslNames, VLIBSzList **ppslOut)
{
    // Empties pslNames as it goes. Slots 3, 1, 2 are appended as 1, 2, 3, one per pass. A single
    // remaining name skips the comparison, so a list of one disk succeeds even if its name cannot
    // be parsed.
    while (pslNames->nItem > 0) {
        int iSmallest = 0;
        for (int i = 1; i < pslNames->nItem; i++) {
            int order = 0;
            if (!SystemDiskCompare(VLIBCSzListGet(pslNames, i), VLIBCSzListGet(pslNames, iSmallest),
                                   &order)) {
                VLIBC_LOG(LOG_ERR, "Failed to compare system disks.");
                return -1;
            }
            if (order < 0) {
                iSmallest = i;
            }
        }
        // The name is read from pslNames, so it has to be appended before its entry is removed.
        if (VLIBCSzListPush(ppslOut, VLIBCSzListGet(pslNames, iSmallest)) < 0) {
            VLIBC_LOG(LOG_ERR, "Failed to push system disks.");
            return -1;
        }
        VLIBCSzListRemove(pslNames, iSmallest);
    }
    return 0;
}

} // namespace

int VEMODiskPathGlobAndPortCheck(const VLIBSzList *pslPatterns, const DISK_PORT_TYPE *pTypes,
                                 int nTypes, VLIBSzList **ppslNames)
{
    // The two arguments must agree: a type list needs a positive count, and a null list needs
    // count 0.
    if (!pslPatterns || !ppslNames || !*ppslNames || (pTypes && nTypes <= 0) ||
        (!pTypes && nTypes != 0)) {
        VLIBC_LOG(LOG_ERR, "Bad parameter");
        return -1;
    }
    // Nothing filters duplicates, so patterns passed together should not overlap. After a failure
    // the names found so far remain in the output list.
    for (int i = 0; i < pslPatterns->nItem; i++) {
        if (GlobOne(VLIBCSzListGet(pslPatterns, i), pTypes, nTypes, ppslNames) != 0) {
            return -1;
        }
    }
    return 0;
}

int VEMOExternalDiskPortEnum(DISK_PORT_TYPE type, VLIBSzList **ppslNames)
{
    if (!OutputValid(ppslNames)) {
        return -1;
    }
    if (type == DISK_PORT_NONE) {
        VLIBC_LOG(LOG_ERR, "device name list can not be NULL");
        return -1;
    }
    VLIBSzList *pslPatterns = VLIBCSzListAlloc(512);
    if (!pslPatterns) {
        return -1;
    }
    int ret = -1;
    // A single type is handed on as a list of one, through the address of the local parameter.
    if (PortPatterns(type, &pslPatterns) != 0) {
        VLIBC_LOG(LOG_ERR, "disk port type doesn't exist");
    } else if (VEMODiskPathGlobAndPortCheck(pslPatterns, &type, 1, ppslNames) != 0) {
        VLIBC_LOG(LOG_ERR, "VEMODiskPathGlobAndPortCheck fail!");
    } else {
        // Sorts the whole output list, including names the caller had put there before. In byte
        // order "sdaa" comes before "sdb".
        VLIBCSzListSort(*ppslNames, VLIBC_SZLIST_SORT_BYTE);
        ret = 0;
    }
    VLIBCSzListFree(pslPatterns);
    return ret;
}

// Unlike an enumeration of DISK_PORT_M2, this leaves out "sd" disks on cache ports and does not
// require the card to be recognised, because the null type list rejects blocked devices alone.
int VEMOExternalDiskPortEnumM2(VLIBSzList **ppslNames)
{
    if (!OutputValid(ppslNames)) {
        return -1;
    }
    // Blocked M.2 SATA is a success with the list left untouched.
    if (VLIBCConfBlockM2Sata()) {
        return 0;
    }
    VLIBSzList *pslPatterns = VLIBCSzListAlloc(512);
    if (!pslPatterns) {
        return -1;
    }
    int ret = -1;
    if (VLIBCSzListPush(&pslPatterns, "/sys/block/nvc*") >= 0 &&
        VEMODiskPathGlobAndPortCheck(pslPatterns, nullptr, 0, ppslNames) == 0) {
        VLIBCSzListSort(*ppslNames, VLIBC_SZLIST_SORT_BYTE);
        ret = 0;
    }
    VLIBCSzListFree(pslPatterns);
    return ret;
}

int VEMOExternalDiskPortEnumInternal(VLIBSzList **ppslNames)
{
    if (!OutputValid(ppslNames)) {
        return -1;
    }
    // A private list keeps the caller's list unchanged if the enumeration fails halfway, and keeps
    // the byte sort away from names already in it.
    VLIBSzList *pslAll = VLIBCSzListAlloc(1024);
    if (!pslAll || VEMOExternalDiskPortEnum(DISK_PORT_INTERNAL, &pslAll) != 0) {
        VLIBC_LOG(LOG_ERR, "Fail to enumerate the internal disks");
        VLIBCSzListFree(pslAll);
        return -1;
    }
    int ret = 0;
    // The ret test ends the loop at the first failed push.
    for (int i = 0; i < pslAll->nItem && ret == 0; i++) {
        const char *szName = VLIBCSzListGet(pslAll, i);
        if (!strstr(szName, "nvc") && VLIBCSzListPush(ppslNames, szName) < 0) {
            ret = -1;
        }
    }
    VLIBCSzListFree(pslAll);
    return ret;
}

int VEMOExternalDiskPortEnumSystem(VLIBSzList **ppslNames)
{
    if (!OutputValid(ppslNames)) {
        return -1;
    }
    VLIBSzList *pslFound = VLIBCSzListAlloc(1024);
    if (!pslFound) {
        return -1;
    }
    DISK_PORT_TYPE type = DISK_PORT_INTERNAL;
    // An isolated root disk takes precedence over dual head when both settings are on; internal
    // disks are the fallback.
    if (VLIBCConfRootOnIsolatedDisk()) {
        type = DISK_PORT_SYSD;
    } else if (VLIBCConfSupportDualHead()) {
        type = DISK_PORT_EUNIT;
    }
    int ret = -1;
    if (VEMOExternalDiskPortEnum(type, &pslFound) != 0) {
        // Finding no disk is not an error: the sort then has nothing to do and 0 is returned with
        // nothing appended.
        VLIBC_LOG(LOG_ERR, "Fail to enumerate the disks those can be used to install system.");
    } else if (SystemDisksSortedPush(pslFound, ppslNames) == 0) {
        ret = 0;
    }
    if (ret != 0) {
        VLIBC_LOG(LOG_ERR, "Fail to sort system disks");
    }
    VLIBCSzListFree(pslFound);
    return ret;
}
