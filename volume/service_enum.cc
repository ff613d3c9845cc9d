/*
 * Lists service names by taking the configuration paths that VEMOServiceCfgEnum found valid and
 * reducing each to its base name without suffix. Names are appended to the caller's list, and
 * those added before a failed push stay there.
 */
#include <cstdio>
#include <cstring>

#include "core/vlibc_err.h"
#include "volume/vemo_servicecfg.h"

int VEMOServiceEnum(VLIBSzList **ppList)
{
    if (ppList == nullptr) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    VLIBSzList *pPaths = VLIBCSzListAlloc(512);
    if (pPaths == nullptr) {
        return -1;
    }
    if (VEMOServiceCfgEnum(&pPaths) != 0) {
        VLIBCSzListFree(pPaths);
        return -1;
    }
    int ret = 0;
    for (int i = 0; i < pPaths->nItem; i++) {
        const char *szPath = VLIBCSzListGet(pPaths, i);
        const char *szBase = szPath != nullptr ? strrchr(szPath, '/') : nullptr;
        if (szBase == nullptr) {
            continue;
        }
        char szName[256];
        snprintf(szName, sizeof(szName), "%s", szBase + 1);
        size_t len = strlen(szName);
        // Keeps the unsigned len - 4 from wrapping. For "web.cfg" len is 7, so the cut at index 3
        // leaves "web".
        if (len < 4) {
            continue;
        }
        szName[len - 4] = '\0'; // drop ".cfg"
        if (VLIBCSzListPush(ppList, szName) < 0) {
            ret = -1;
            break;
        }
    }
    VLIBCSzListFree(pPaths);
    return ret;
}
