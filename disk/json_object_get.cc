// Small accessors over a parsed JSON object.
#include <json-c/json.h>
#include <stdio.h>

#include "disk/vemo_disk_db.h"

int VEMOJsonObjectStringGet(json_object *pObj, const char *szKey, char *szValue, int cbValue)
{
    json_object *pMember = nullptr;
    // A null member, or one of another type, counts as missing.
    if (!pObj || !szKey || !szValue || cbValue < 0 ||
        !json_object_object_get_ex(pObj, szKey, &pMember) ||
        !json_object_is_type(pMember, json_type_string)) {
        return -1;
    }
    if (cbValue > 0) {
        snprintf(szValue, static_cast<size_t>(cbValue), "%s", json_object_get_string(pMember));
    }
    return 0;
}

int VEMOJsonObjectArrayGet(json_object *pObj, const char *szKey, json_object **ppArray)
{
    json_object *pMember = nullptr;
    if (!pObj || !szKey || !ppArray || !json_object_object_get_ex(pObj, szKey, &pMember) ||
        !json_object_is_type(pMember, json_type_array)) {
        return -1;
    }
    *ppArray = pMember;
    return 0;
}
