/*
 * Builds the path of a service's configuration file in one of the three layers, which the readers
 * and the writer of the layers both use.
 */
#include <cstdio>

#include "core/vlibc_err.h"
#include "volume/vemo_servicecfg.h"

namespace {

// Indexed by layer number, so the rows must stay in the order default, override, runtime, and each
// needs exactly one %s for the service name.
const char *const kLayerPathFormat[] = {
    "/usr/vemo/etc/vemoservice.d/%s.cfg",
    "/usr/vemo/etc/vemoservice.override/%s.cfg",
    "/run/vemoservice/service/%s.cfg",
};

} // namespace

int VEMOServiceCfgConfigPathGet(int layer, const char *szServ, char *szPath, int cbPath)
{
    if (szServ == nullptr) {
        VLIBC_LOG(LOG_ERR, "Invaild Argument (%s)=[%d]", "((void *)0) != szServ", 0);
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    if (szPath == nullptr) {
        VLIBC_LOG(LOG_ERR, "Invaild Argument (%s)=[%d]", "((void *)0) != szPath", 0);
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    if (cbPath <= 0) {
        VLIBC_LOG(LOG_ERR, "Invaild Argument (%s)=[%d]", "0 < cbPath", 0);
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    // This check is what keeps the index into kLayerPathFormat within its bounds.
    if (layer < VEMO_SERVICECFG_LAYER_DEFAULT || layer > VEMO_SERVICECFG_LAYER_RUNTIME) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    snprintf(szPath, cbPath, kLayerPathFormat[layer], szServ);
    return 0;
}
