/*
 * Finds the configuration files in the default folder and appends the full path of each valid one
 * to the caller's list. Each name is filtered by suffix, joined to the folder and validated; a
 * file that fails is moved to the error folder, so enumerating can change the disk.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "volume/vemo_servicecfg.h"

namespace {

const char kDefaultDir[] = "/usr/vemo/etc/vemoservice.d";
// Lies inside the scanned folder, but its own name lacks the ".cfg" suffix and is therefore passed
// over.
const char kErrorDir[] = "/usr/vemo/etc/vemoservice.d/error";

bool HasCfgSuffix(const char *szName)
{
    size_t len = strlen(szName);
    // The length test comes first so that the pointer never falls before the start of a short
    // name.
    return len >= 4 && strcmp(szName + len - 4, ".cfg") == 0;
}

// An invalid default file is moved out of the way into the error folder.
void MoveToErrorDir(const char *szPath, const char *szName)
{
    if (mkdir(kErrorDir, 0755) != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to mkdir [%s] errno=%d/%m", kErrorDir, errno);
    }
    char szDest[512];
    snprintf(szDest, sizeof(szDest), "%s/%s", kErrorDir, szName);
    // A failed move is only logged; the file then stays and is validated again at the next
    // enumeration.
    if (rename(szPath, szDest) != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to move file [%s] to [%s] errno=%d/%m", szPath, szDest, errno);
    }
}

} // namespace

int VEMOServiceCfgEnum(VLIBSzList **ppList)
{
    if (ppList == nullptr) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    VLIBSzList *pNames = VLIBCSzListAlloc(1024);
    if (pNames == nullptr) {
        return -1;
    }
    if (VLIBCFileEnumDir(kDefaultDir, nullptr, &pNames, 0x80) < 0) {
        VLIBCSzListFree(pNames);
        return -1;
    }
    int ret = 0;
    for (int i = 0; i < pNames->nItem; i++) {
        const char *szName = VLIBCSzListGet(pNames, i);
        if (szName == nullptr || !HasCfgSuffix(szName)) {
            continue;
        }
        char szPath[256];
        if (snprintf(szPath, sizeof(szPath), "%s/%s", kDefaultDir, szName) >= (int)sizeof(szPath)) {
            continue; // a name too long for the path buffer is passed over
        }
        if (VEMOServiceCfgValidate(szPath) != 0) {
            MoveToErrorDir(szPath, szName);
            continue;
        }
        // Paths pushed before a failure remain in the caller's list although -1 is returned.
        if (VLIBCSzListPush(ppList, szPath) < 0) {
            ret = -1;
            break;
        }
    }
    VLIBCSzListFree(pNames);
    return ret;
}
