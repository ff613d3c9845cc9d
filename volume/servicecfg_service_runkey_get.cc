/*
 * Derives a service's run key from the auto_start and pause strings of its merged configuration;
 * *pRunKey is written only on success.
 */
#include <cstring>

#include "core/vlibc_err.h"
#include "volume/vemo_servicecfg.h"

int VEMOServiceCfgRunKeyGet(const char *szServ, int *pRunKey)
{
    if (szServ == nullptr || pRunKey == nullptr) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    // Six bytes hold "pause" and its terminator, the longest word compared below.
    char szAutoStart[6] = {0};
    char szPause[6] = {0};
    if (VEMOServiceCfgStringValueGet(szServ, "auto_start", szAutoStart, sizeof(szAutoStart)) != 1) {
        return -1;
    }
    // Unlike auto_start, this key may be absent: the buffer then stays empty and the service is
    // not paused.
    if (VEMOServiceCfgStringValueGet(szServ, "pause", szPause, sizeof(szPause)) < 0) {
        return -1;
    }
    bool paused = strcmp(szPause, "yes") == 0;
    if (strcmp(szAutoStart, "yes") == 0) {
        *pRunKey = paused ? VEMO_SERVICE_RUN_PAUSED : VEMO_SERVICE_RUN_AUTO;
    } else if (strcmp(szAutoStart, "no") == 0) {
        *pRunKey = VEMO_SERVICE_RUN_STOPPED;
    } else if (strcmp(szAutoStart, "pause") == 0) {
        *pRunKey = VEMO_SERVICE_RUN_PAUSED;
    } else {
        VLIBC_ERR_SET(VLIBC_ERR_PAIR_FORMAT);
        return -1;
    }
    return 0;
}
