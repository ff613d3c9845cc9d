// Whether a device may be used: an M.2 SATA device is blocked when its
// adapter card does not support SATA drives on this host model.
#include <string.h>

#include "core/vlibc_err.h"
#include "disk/vemo_disk.h"
#include "external/vemo_external.h"

int VEMODiskCheckValid(const char *szDevice)
{
    if (!szDevice) {
        VLIBC_LOG(LOG_ERR, "device path should not be NULL");
        return -1;
    }
    if (!strstr(szDevice, "nvc")) {
        return 1;
    }
    const int modelId = VEMOM2AdapterCardModelIdGet(szDevice);
    if (modelId == M2_CARD_UNKNOWN) {
        VLIBC_LOG(LOG_ERR, "%s is on unknown adapter card", szDevice);
        return 0;
    }
    if (modelId == M2_CARD_ON_BOARD) {
        return 1;
    }
    const char *szCard = VEMOM2AdapterCardModelName(modelId);
    const int ret = VEMOExternalAdapterCardConf(szCard, "sup_sata");
    if (ret < 0) {
        VLIBC_LOG(LOG_ERR, "failed to get %s adapter card conf", szCard);
    }
    return ret;
}
