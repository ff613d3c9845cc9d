#include "core/vlibc_err.h"
#include "volume/vemo_servicecfg.h"

namespace {

const SERVICECFG_INFO *FindRow(uint32_t type)
{
    for (const SERVICECFG_INFO *pRow = VEMOServiceCfgConfigInfoTableGet(); pRow->szKey != nullptr;
         pRow++) {
        if (pRow->type == type) {
            return pRow;
        }
    }
    return nullptr;
}

// The container of a row's list inside a layer's object; a missing or
// wrong-typed parent member is replaced by a new empty object.
json_object *ContainerForSet(json_object *pRoot, const SERVICECFG_INFO *pRow)
{
    if (pRow->szParentKey == nullptr) {
        return pRoot;
    }
    json_object *pParent = nullptr;
    if (json_object_object_get_ex(pRoot, pRow->szParentKey, &pParent) &&
        json_object_is_type(pParent, json_type_object)) {
        return pParent;
    }
    json_object_object_del(pRoot, pRow->szParentKey);
    pParent = json_object_new_object();
    json_object_object_add(pRoot, pRow->szParentKey, pParent);
    return pParent;
}

// Whether the layers below the row's layer still carry the row's key: the
// merged view would then show their list again once this layer drops it.
bool LowerLayersHaveKey(const char *szServ, const SERVICECFG_INFO *pRow)
{
    json_object *pLower = VEMOServiceCfgRootObjectGet(szServ, VEMO_SERVICECFG_LAYER_DEFAULT);
    if (pLower == nullptr) {
        return false;
    }
    for (int layer = VEMO_SERVICECFG_LAYER_OVERRIDE; layer < (int)pRow->layer; layer++) {
        json_object *pLayer = VEMOServiceCfgRootObjectGet(szServ, layer);
        VEMOServiceCfgObjectMerge(pLayer, pLower);
        json_object_put(pLayer);
    }
    json_object *pContainer = pLower;
    bool has = true;
    if (pRow->szParentKey != nullptr) {
        has = json_object_object_get_ex(pLower, pRow->szParentKey, &pContainer) &&
              json_object_is_type(pContainer, json_type_object);
    }
    has = has && json_object_object_get_ex(pContainer, pRow->szKey, nullptr);
    json_object_put(pLower);
    return has;
}

json_object *NewStringArray(VLIBSzList *pList)
{
    json_object *pArray = json_object_new_array();
    for (int i = 0; pList != nullptr && pArray != nullptr && i < pList->nItem; i++) {
        json_object_array_add(pArray, json_object_new_string(VLIBCSzListGet(pList, i)));
    }
    return pArray;
}

} // namespace

int VEMOServiceCfgConfigInfoSet(const char *szServ, uint32_t type, VLIBSzList *pList)
{
    const SERVICECFG_INFO *pRow = FindRow(type);
    if (szServ == nullptr || pRow == nullptr) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    json_object *pRoot = VEMOServiceCfgRootObjectGet(szServ, (int)pRow->layer);
    if (pRoot == nullptr) {
        VLIBC_LOG(LOG_ERR, "Failed to get json object for set service config info");
        return -1;
    }
    if (!json_object_is_type(pRoot, json_type_object)) {
        VLIBC_ERR_SET(VLIBC_ERR_PAIR_FORMAT);
        json_object_put(pRoot);
        return -1;
    }
    json_object *pContainer = ContainerForSet(pRoot, pRow);
    json_object_object_del(pContainer, pRow->szKey);
    bool isEmpty = pList == nullptr || pList->nItem == 0;
    // An emptied list stays empty in the merged view: when a lower layer
    // still carries the key, this layer keeps an empty array over it.
    if (!isEmpty || LowerLayersHaveKey(szServ, pRow)) {
        json_object_object_add(pContainer, pRow->szKey, NewStringArray(pList));
    }
    int ret = VEMOServiceCfgRootObjectSet(szServ, pRoot, (int)pRow->layer);
    json_object_put(pRoot);
    return ret == 0 ? 0 : -1;
}
