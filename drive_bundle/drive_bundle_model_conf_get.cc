// A bundle model's configuration from the drive attribute database.
#include <json-c/json.h>
#include <stdlib.h>

#include "core/vlibc_err.h"
#include "disk/vemo_disk_db.h"
#include "drive_bundle/vemo_drive_bundle.h"

namespace {

const char kDbName[] = "drive_attribute.db";

// An integer member: true and *pValue, or false.
bool IntMemberGet(json_object *pObj, const char *szKey, int *pValue)
{
    json_object *pMember = nullptr;
    // The type test is strict: a number stored as a string fails like a missing key, and *pValue
    // keeps its earlier contents.
    if (!json_object_object_get_ex(pObj, szKey, &pMember) ||
        !json_object_is_type(pMember, json_type_int)) {
        return false;
    }
    *pValue = json_object_get_int(pMember);
    return true;
}

// The record's fields and nodes from a bundle model's object: 0 or -1.
int ModelConfFill(json_object *pModel, DRIVE_BUNDLE_MODEL_CONF *pConf)
{
    // Nodes already pushed stay on pConf->pAttrs when a later step fails; the caller frees them
    // together with the record.
    json_object *pAttrs = nullptr;
    if (!IntMemberGet(pModel, "bundle_reserve_1", &pConf->bundleReserve1)) {
        VLIBC_LOG(LOG_ERR, "Failed to get %s in %s", "bundle_reserve_1", kDbName);
        return -1;
    }
    // This threshold is optional: a missing or non-integer value becomes 0 instead of failing the
    // model.
    if (!IntMemberGet(pModel, "bad_block_cnt_thr", &pConf->badBlockCntThr)) {
        pConf->badBlockCntThr = 0;
    }
    if (!json_object_object_get_ex(pModel, "bundle_smart_attrs", &pAttrs) ||
        !json_object_is_type(pAttrs, json_type_object)) {
        VLIBC_LOG(LOG_ERR, "Failed to get %s in %s", "bundle_smart_attrs", kDbName);
        return -1;
    }
    // Each call pushes at the head, so the finished list runs in reverse: later bad blocks,
    // power-on hours, average erase count. The || chain stops at the first attribute that fails.
    if (VEMODriveBundleSmartAttrGet(pAttrs, "avg_erase_count", DRIVE_BUNDLE_ATTR_AVG_ERASE_COUNT,
                                    &pConf->pAttrs) != 0 ||
        VEMODriveBundleSmartAttrGet(pAttrs, "power_on_hour", DRIVE_BUNDLE_ATTR_POWER_ON_HOUR,
                                    &pConf->pAttrs) != 0 ||
        VEMODriveBundleSmartAttrGet(pAttrs, "later_bad_block_count",
                                    DRIVE_BUNDLE_ATTR_LATER_BAD_BLOCK_COUNT, &pConf->pAttrs) != 0) {
        return -1;
    }
    return 0;
}

} // namespace

int VEMODriveBundleSmartAttrGet(json_object *pAttrs, const char *szName, int kind,
                                DRIVE_BUNDLE_SMART_ATTR **ppHead)
{
    json_object *pAttr = nullptr;
    if (!pAttrs || !szName || !ppHead || !json_object_object_get_ex(pAttrs, szName, &pAttr) ||
        !json_object_is_type(pAttr, json_type_object)) {
        VLIBC_LOG(LOG_ERR, "Failed to get %s from db", szName ? szName : "(null)");
        return -1;
    }
    DRIVE_BUNDLE_SMART_ATTR *pNode =
        static_cast<DRIVE_BUNDLE_SMART_ATTR *>(calloc(1, sizeof(DRIVE_BUNDLE_SMART_ATTR)));
    if (!pNode) {
        VLIBC_LOG(LOG_ERR, "Failed to calloc %zu", sizeof(DRIVE_BUNDLE_SMART_ATTR));
        return -1;
    }
    char szMask[32];
    json_object *pMask = nullptr;
    const char *szMissing = nullptr;
    // The first missing field ends the chain and is the one logged. The node joins the list only
    // after all three are read, so an error has just this node to free.
    if (!IntMemberGet(pAttr, "id", &pNode->id)) {
        szMissing = "id";
    } else if (!json_object_object_get_ex(pAttr, "mask", &pMask) ||
               !json_object_is_type(pMask, json_type_string) ||
               VEMOJsonObjectStringGet(pAttr, "mask", szMask, sizeof(szMask)) != 0) {
        szMissing = "mask";
    } else if (!IntMemberGet(pAttr, "shift", &pNode->shift)) {
        szMissing = "shift";
    }
    if (szMissing) {
        VLIBC_LOG(LOG_ERR, "Failed to get %s", szMissing);
        free(pNode);
        return -1;
    }
    // The mask is text holding a hexadecimal number, with or without 0x: "ff" becomes 255. Text
    // without hex digits gives 0 and is not reported.
    pNode->mask = strtoull(szMask, nullptr, 16);
    pNode->kind = kind;
    pNode->next = *ppHead;
    *ppHead = pNode;
    return 0;
}

int VEMODriveBundleModelConfGet(const char *szDevPath, DRIVE_BUNDLE_MODEL_CONF **ppConf)
{
    // A record already in *ppConf is refused, as overwriting the pointer would lose it.
    if (!szDevPath || !ppConf || *ppConf) {
        VLIBC_LOG(LOG_ERR, "Invalid input arguments");
        return -1;
    }
    // Clearing the error first keeps a leftover VLIBC_ERR_NOT_FOUND from being read as this load's
    // result.
    VLIBC_ERR_SET(0);
    json_object *pModel = VEMODriveBundleDriveAttributeDbLoad(szDevPath);
    if (!pModel) {
        if (VLIBCErrGet() == VLIBC_ERR_NOT_FOUND) {
            return 2;
        }
        VLIBC_LOG(LOG_ERR, "Failed to load attribute DB of disk %s", szDevPath);
        return -1;
    }
    int isBundle = 0;
    // A missing or non-integer is_bundle counts as 0 and answers 1, not an error.
    if (!IntMemberGet(pModel, "is_bundle", &isBundle) || isBundle == 0) {
        json_object_put(pModel);
        return 1;
    }
    DRIVE_BUNDLE_MODEL_CONF *pConf =
        static_cast<DRIVE_BUNDLE_MODEL_CONF *>(calloc(1, sizeof(DRIVE_BUNDLE_MODEL_CONF)));
    if (!pConf) {
        VLIBC_LOG(LOG_ERR, "calloc failed to alloc %zu", sizeof(DRIVE_BUNDLE_MODEL_CONF));
        json_object_put(pModel);
        return -1;
    }
    const int rc = ModelConfFill(pModel, pConf);
    // The record holds only numbers and its own nodes, so the JSON object can go before rc is
    // examined, which covers both outcomes.
    json_object_put(pModel);
    if (rc != 0) {
        VEMODriveBundleModelConfFree(&pConf);
        return -1;
    }
    *ppConf = pConf;
    return 0;
}
