/*
 * Treats a service as enabled when its run key is auto or paused; stopped, a null name and a
 * failed lookup all give 0.
 */
#include "core/vlibc_err.h"
#include "volume/vemo_servicecfg.h"

int VEMOServiceIsEnabled(const char *szService)
{
    if (szService == nullptr) {
        VLIBC_LOG(LOG_ERR, "Invaild Argument (%s)=[%d]", "((void *)0) != szService", 0);
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return 0;
    }
    int runKey = 0;
    if (VEMOServiceCfgRunKeyGet(szService, &runKey) != 0) {
        return 0;
    }
    return runKey == VEMO_SERVICE_RUN_AUTO || runKey == VEMO_SERVICE_RUN_PAUSED ? 1 : 0;
}
