/*
 * Answers 1 only if the merged configuration holds the string "yes" under is_package; a missing
 * key or a failed read gives 0.
 */
#include <cstring>

#include "core/vlibc_err.h"
#include "volume/vemo_servicecfg.h"

int VEMOServiceIsPackage(const char *szService)
{
    if (szService == nullptr) {
        VLIBC_LOG(LOG_ERR, "Invaild Argument (%s)=[%d]", "((void *)0) != szService", 0);
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return 0;
    }
    char szValue[32] = {0};
    if (VEMOServiceCfgStringValueGet(szService, "is_package", szValue, sizeof(szValue)) != 1) {
        return 0;
    }
    return strcmp(szValue, "yes") == 0 ? 1 : 0;
}
