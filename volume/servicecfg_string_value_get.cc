/*
 * Copies one top-level string of a service's merged configuration into the caller's buffer. It
 * returns 1 when found, 0 when the key is absent, with the buffer untouched, and -1 on failure.
 */
#include <cstdio>

#include "core/vlibc_err.h"
#include "volume/vemo_servicecfg.h"

int VEMOServiceCfgStringValueGet(const char *szServ, const char *szKey, char *szValue, int cbValue)
{
    if (szServ == nullptr || szKey == nullptr || szValue == nullptr || cbValue < 1) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    json_object *pRoot = VEMOServiceCfgRootObjectGetMerged(szServ);
    if (pRoot == nullptr) {
        return -1;
    }
    json_object *pMember = nullptr;
    int ret = 0;
    if (json_object_object_get_ex(pRoot, szKey, &pMember)) {
        if (json_object_is_type(pMember, json_type_string)) {
            // The string belongs to pRoot, so it is copied before the release; a long value is cut
            // to cbValue - 1 characters.
            snprintf(szValue, cbValue, "%s", json_object_get_string(pMember));
            ret = 1;
        } else {
            VLIBC_ERR_SET(VLIBC_ERR_PAIR_FORMAT);
            ret = -1;
        }
    }
    json_object_put(pRoot);
    return ret;
}
