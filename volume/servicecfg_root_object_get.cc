/*
 * Reads a service's configuration from one layer, or from all three merged into one object. The
 * default layer must exist and validate, while the upper layers may be absent. The merge starts
 * from the default object and lays override, then runtime, over it.
 */
#include <cstdio>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "volume/vemo_servicecfg.h"

// The caller owns the returned object and releases it with json_object_put.
json_object *VEMOServiceCfgRootObjectGet(const char *szServ, int layer)
{
    if (szServ == nullptr) {
        VLIBC_LOG(LOG_ERR, "Invaild Argument (%s)=[%d]", "((void *)0) != szServ", 0);
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return nullptr;
    }
    char szPath[4096];
    if (VEMOServiceCfgConfigPathGet(layer, szServ, szPath, sizeof(szPath)) != 0) {
        VLIBC_LOG(LOG_ERR, "Fail to get config for service [%s]", szServ);
        return nullptr;
    }
    bool isReg = VLIBCFileIsRegFile(szPath) == 1;
    if (layer == VEMO_SERVICECFG_LAYER_DEFAULT && !isReg) {
        VLIBC_LOG(LOG_ERR, "service config for service [%s] is not exist", szServ);
        return nullptr;
    }
    // A missing or unparseable upper layer reads as empty.
    json_object *pObj = isReg ? json_object_from_file(szPath) : nullptr;
    // A default file that does not parse also gets an empty object here, but
    // VEMOServiceCfgValidate below reads the file again and rejects it.
    if (pObj == nullptr) {
        pObj = json_object_new_object();
        if (pObj == nullptr) {
            VLIBC_LOG(LOG_ERR, "Failed to create json object for service [%s]", szServ);
            return nullptr;
        }
    }
    if (layer == VEMO_SERVICECFG_LAYER_DEFAULT) {
        if (!json_object_is_type(pObj, json_type_object)) {
            VLIBC_LOG(LOG_ERR, "Incorrect object format on service [%s]", szServ);
            json_object_put(pObj);
            return nullptr;
        }
        if (VEMOServiceCfgValidate(szPath) != 0) {
            VLIBC_LOG(LOG_ERR, "Failed to validate service file [%s]", szPath);
            json_object_put(pObj);
            return nullptr;
        }
        return pObj;
    }
    if (!json_object_is_type(pObj, json_type_object)) {
        VLIBC_LOG(LOG_ERR,
                  "Incorrect object format on service [%s] type [%d] config, remove file [%s]",
                  szServ, layer, szPath);
        // With the file gone, the next read of this layer starts from an empty object instead of
        // failing again.
        unlink(szPath);
        json_object_put(pObj);
        return nullptr;
    }
    return pObj;
}

// Works on top-level keys only: {"a":{"y":2}} merged into {"a":{"x":1}} leaves {"a":{"y":2}},
// without "x".
void VEMOServiceCfgObjectMerge(json_object *pSrc, json_object *pDst)
{
    if (pSrc == nullptr || pDst == nullptr || !json_object_is_type(pSrc, json_type_object) ||
        !json_object_is_type(pDst, json_type_object)) {
        return;
    }
    json_object_object_foreach(pSrc, szKey, pValue)
    {
        json_object_object_del(pDst, szKey);
        // json_object_object_add takes over a reference, so one is added first; otherwise
        // releasing pSrc would free a value that pDst still holds.
        json_object_object_add(pDst, szKey, json_object_get(pValue));
    }
}

json_object *VEMOServiceCfgRootObjectGetMerged(const char *szServ)
{
    json_object *pDefault = VEMOServiceCfgRootObjectGet(szServ, VEMO_SERVICECFG_LAYER_DEFAULT);
    if (pDefault == nullptr) {
        return nullptr;
    }
    // Either upper layer may come back NULL; the merge ignores it and json_object_put accepts it.
    json_object *pOverride = VEMOServiceCfgRootObjectGet(szServ, VEMO_SERVICECFG_LAYER_OVERRIDE);
    json_object *pRuntime = VEMOServiceCfgRootObjectGet(szServ, VEMO_SERVICECFG_LAYER_RUNTIME);
    VEMOServiceCfgObjectMerge(pOverride, pDefault);
    // Runtime goes last so that its keys win over both other layers.
    VEMOServiceCfgObjectMerge(pRuntime, pDefault);
    json_object_put(pOverride);
    json_object_put(pRuntime);
    return pDefault;
}
