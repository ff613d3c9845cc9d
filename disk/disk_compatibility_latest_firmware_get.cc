// The newest firmware revision a compatibility database lists for a model.
#include <json-c/json.h>
#include <stdio.h>
#include <string.h>

#include "core/vlibc_err.h"
#include "disk/vemo_disk_db.h"

namespace {

// The revision with the greatest build number (the earlier one of equal
// numbers), or NULL; *pszName gets its name.
json_object *NewestRevision(json_object *pModel, const char **pszName, int *pBuild)
{
    // Doubles as the marker that *pBuild is not yet meaningful: the first usable revision is taken
    // whatever its number is.
    json_object *pBest = nullptr;
    json_object_object_foreach(pModel, szKey, pValue)
    {
        // "default" is the fallback entry for unlisted firmware, not a revision of its own.
        if (strcmp(szKey, "default") == 0) {
            continue;
        }
        json_object *pNumber = nullptr;
        // One malformed revision is logged and passed over; the others still compete.
        if (!json_object_is_type(pValue, json_type_object) ||
            !json_object_object_get_ex(pValue, "fw_buildnumber", &pNumber)) {
            VLIBC_LOG(LOG_ERR, "Failed to get fw_buildnumber of %s", szKey);
            continue;
        }
        const int build = json_object_get_int(pNumber);
        // Build numbers 5, 9 and 9 select the second entry, because an equal number does not
        // replace the best one.
        if (!pBest || build > *pBuild) {
            pBest = pValue;
            *pszName = szKey;
            *pBuild = build;
        }
    }
    return pBest;
}

} // namespace

// Returns 1 with *pFirmware filled, 0 when the model is not listed or has no usable revision, and
// -1 on bad arguments, an unreadable database or a missing binary name. Only the result 1 makes
// the whole structure valid.
int VEMODiskCompatibilityLatestFirmwareGet(const char *szModel, const char *szDbPath,
                                           DISK_COMPAT_FIRMWARE *pFirmware)
{
    if (!szModel || !szDbPath || !pFirmware) {
        VLIBC_LOG(LOG_ERR, "Invalid argument");
        return -1;
    }
    json_object *pRoot = VEMODiskCompatibilityDbLoad(szDbPath);
    if (!pRoot) {
        return -1;
    }
    // Starts as failure, so branches that only log return -1; those for a model without an answer
    // set 0 themselves.
    int ret = -1;
    json_object *pInfo = nullptr;
    json_object *pModel = nullptr;
    const char *szName = nullptr;
    int build = 0;
    json_object *pBest = nullptr;
    // The conditions run in order and each needs the object found by the one before, so they
    // cannot be rearranged.
    if (!json_object_object_get_ex(pRoot, VEMO_DISK_COMPAT_INFO_KEY, &pInfo) ||
        !json_object_is_type(pInfo, json_type_object)) {
        VLIBC_LOG(LOG_ERR, "Failed to parse compatibility info from database");
    } else if (!(pModel = VEMODiskCompatibilityModelFind(pInfo, szModel)) ||
               !json_object_is_type(pModel, json_type_object)) {
        VLIBC_LOG(LOG_ERR, "Failed to get info of %s", szModel);
        ret = 0;
    } else if (!(pBest = NewestRevision(pModel, &szName, &build))) {
        VLIBC_LOG(LOG_ERR, "Failed to get the lastest firmware version of %s", szModel);
        ret = 0;
    } else if (VEMOJsonObjectStringGet(pBest, "firm_bin", pFirmware->szFirmBin,
                                       sizeof(pFirmware->szFirmBin)) != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to get the fw binary of %s from %s", szName, szDbPath);
    } else {
        // szName points at a key inside the loaded tree and must be copied before the release
        // below.
        snprintf(pFirmware->szFirmware, sizeof(pFirmware->szFirmware), "%s", szName);
        pFirmware->buildNumber = build;
        pFirmware->reserved1 = 0;
        pFirmware->reserved2 = 0;
        ret = 1;
    }
    // All branches meet here, so the tree is released exactly once; pInfo, pModel and pBest are
    // borrowed from it.
    json_object_put(pRoot);
    return ret;
}
