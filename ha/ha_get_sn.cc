/*
 * Delivers the pair's serial number, the plain one for mode 0 and the custom one for any other
 * mode, from the configuration or, if that read fails, from the device information.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "core/vlibc_err.h"
#include "ha/ha_conf.h"
#include "ha/ha_log.h"
#include "ha/ha_priority.h"
#include "ha/vemo_ha.h"
#include "volume/vemo_devinfo.h"

int HAGetSN(int mode, char *szBuf, int cbBuf)
{
    HAPriorityGuard guard;
    if (szBuf == nullptr || cbBuf <= 0) {
        HA_LOG_ERR("%s", strerror(EINVAL));
        return -1;
    }
    // An empty item also counts as success and is returned without the fallback.
    if (HAConfGet(mode == 0 ? HA_CONF_HA_SN : HA_CONF_HA_SN_CUSTOM, 0, szBuf, cbBuf) == 0) {
        return 0;
    }
    HA_LOG_ERR("Failed to get HA serial number from conf.");
    if (VEMODevInfoSerialRead(szBuf, cbBuf, mode == 0 ? 0 : 1) < 0) {
        HA_LOG_ERR("Failed to get serial number");
        return -1;
    }
    return 0;
}
