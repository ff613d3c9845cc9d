// Loading a compatibility database and finding a disk model in it.
#include <json-c/json.h>
#include <regex.h>

#include "core/vlibc_err.h"
#include "disk/vemo_disk.h"
#include "disk/vemo_disk_db.h"

// Parses a JSON database and finds a disk model's entry in it. The loaded root belongs to the
// caller, who releases it with json_object_put; an entry found is only borrowed from that tree and
// must not be used after the release.
json_object *VEMODiskCompatibilityDbLoad(const char *szPath)
{
    json_object *pRoot = json_object_from_file(szPath);
    if (!pRoot || !json_object_is_type(pRoot, json_type_object)) {
        VLIBC_LOG(LOG_ERR, "Failed to load Compatibility database %s", szPath);
        json_object_put(pRoot);
        return nullptr;
    }
    return pRoot;
}

json_object *VEMODiskCompatibilityModelFind(json_object *pInfo, const char *szModel)
{
    json_object *pModel = nullptr;
    if (json_object_object_get_ex(pInfo, szModel, &pModel)) {
        return pModel;
    }
    // Keys serve as patterns only after the exact lookup has failed; the first one that matches
    // wins.
    json_object_object_foreach(pInfo, szKey, pValue)
    {
        if (VEMOStrRegexMatch(szModel, szKey, REG_EXTENDED | REG_ICASE, 0, 0) == 1) {
            return pValue;
        }
    }
    return nullptr;
}
