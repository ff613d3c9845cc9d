/*
 * Holds the table that ties each information type to its place in the JSON, and the reader that
 * turns a JSON array into list entries. The getter and the setter of service information both walk
 * the table, so a new type needs only a row here.
 */
#include "core/vlibc_err.h"
#include "volume/vemo_servicecfg.h"

namespace {

// Each row gives type, key, parent key and the layer that a set writes to: 1 is the override
// folder, 2 the one under /run. Loops stop at the null key, so that row must stay last.
const SERVICECFG_INFO kConfigInfoTable[] = {
    {SERVICECFG_INFO_VOLUME, "volume", "required_resource", 1},
    {SERVICECFG_INFO_SHARE, "share", "required_resource", 1},
    {SERVICECFG_INFO_CUSTOM, "custom", nullptr, 2},
    {SERVICECFG_INFO_UPSTART, "upstart", "init_job_map", 1},
    {SERVICECFG_INFO_SYSV, "sysv", "init_job_map", 1},
    {SERVICECFG_INFO_REQUIRED_SERVICE, "required_vemoservice", nullptr, 1},
    {SERVICECFG_INFO_CONFLICT_SERVICE, "conflict_vemoservice", nullptr, 1},
    {SERVICECFG_INFO_FIREWALL_SECTION, "firewall_section_map", nullptr, 1},
    {SERVICECFG_INFO_REQUEST_SERVICE, "request_service", nullptr, 1},
    {0, nullptr, nullptr, 0},
};

} // namespace

const SERVICECFG_INFO *VEMOServiceCfgConfigInfoTableGet() { return kConfigInfoTable; }

int VEMOServiceCfgListGetFromArray(json_object *pObj, const char *szKey, VLIBSzList **ppList)
{
    if (pObj == nullptr || szKey == nullptr || ppList == nullptr || *ppList == nullptr) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    json_object *pArray = nullptr;
    // An absent key or a value that is not an array gives 0, even if the list already has entries.
    if (!json_object_object_get_ex(pObj, szKey, &pArray) ||
        !json_object_is_type(pArray, json_type_array)) {
        return 0;
    }
    size_t n = json_object_array_length(pArray);
    for (size_t i = 0; i < n; i++) {
        json_object *pItem = json_object_array_get_idx(pArray, i);
        if (!json_object_is_type(pItem, json_type_string)) {
            continue;
        }
        const char *szItem = json_object_get_string(pItem);
        // Checks against the whole list, so a string from an earlier call is not added twice
        // either.
        if (VLIBCSzListFind(*ppList, szItem) >= 0) {
            continue;
        }
        if (VLIBCSzListPush(ppList, szItem) < 0) {
            return -1;
        }
    }
    // The total length, including entries that were there before the call.
    return (*ppList)->nItem;
}
