/*
 * Collects the string list of one information type from a service's merged configuration. The
 * shared table maps the type to a key and an optional parent object, and
 * VEMOServiceCfgListGetFromArray appends the strings to the caller's list.
 */
#include "core/vlibc_err.h"
#include "volume/vemo_servicecfg.h"

namespace {

// The closing row is recognised by its null key, so its type 0 is never compared.
bool TypeKnown(uint32_t type)
{
    for (const SERVICECFG_INFO *pRow = VEMOServiceCfgConfigInfoTableGet(); pRow->szKey != nullptr;
         pRow++) {
        if (pRow->type == type) {
            return true;
        }
    }
    return false;
}

} // namespace

int VEMOServiceCfgConfigInfoGet(const char *szServ, uint32_t type, VLIBSzList **ppList)
{
    if (szServ == nullptr || ppList == nullptr || *ppList == nullptr || !TypeKnown(type)) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    json_object *pRoot = VEMOServiceCfgRootObjectGetMerged(szServ);
    if (pRoot == nullptr) {
        return -1;
    }
    int ret = 0;
    if (!json_object_is_type(pRoot, json_type_object)) {
        VLIBC_ERR_SET(VLIBC_ERR_PAIR_FORMAT);
        ret = -1;
    }
    for (const SERVICECFG_INFO *pRow = VEMOServiceCfgConfigInfoTableGet();
         ret == 0 && pRow->szKey != nullptr; pRow++) {
        if (pRow->type != type) {
            continue;
        }
        json_object *pContainer = pRoot;
        if (pRow->szParentKey != nullptr) {
            // A missing parent simply contributes nothing, while a parent that is not an object is
            // a format error.
            if (!json_object_object_get_ex(pRoot, pRow->szParentKey, &pContainer)) {
                continue;
            }
            if (!json_object_is_type(pContainer, json_type_object)) {
                VLIBC_ERR_SET(VLIBC_ERR_PAIR_FORMAT);
                ret = -1;
                break;
            }
        }
        if (VEMOServiceCfgListGetFromArray(pContainer, pRow->szKey, ppList) < 0) {
            ret = -1;
        }
    }
    // pContainer is borrowed from the root, so this one release covers both.
    json_object_put(pRoot);
    return ret;
}
