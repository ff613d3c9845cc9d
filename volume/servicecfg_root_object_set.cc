#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "volume/vemo_fs.h"
#include "volume/vemo_servicecfg.h"

namespace {

// Writes the object pretty-printed into the open temporary file and makes
// it durable before it replaces the configuration.
bool WriteTemp(int fd, json_object *pObj)
{
    return json_object_to_fd(fd, pObj, JSON_C_TO_STRING_PRETTY) == 0 && fsync(fd) == 0 && fchmod(fd, 0644) == 0;
}

} // namespace

int VEMOServiceCfgObjectWrite(const char *szPath, json_object *pObj)
{
    if (szPath == nullptr) {
        VLIBC_LOG(LOG_ERR, "Invaild Argument (%s)=[%d]", "((void *)0) != szPath", 0);
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    if (pObj == nullptr) {
        VLIBC_LOG(LOG_ERR, "Invaild Argument (%s)=[%d]", "NULL != pObj", 0);
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    char szDir[4096];
    if (snprintf(szDir, sizeof(szDir), "%s", szPath) >= (int)sizeof(szDir)) {
        VLIBC_LOG(LOG_ERR, "faild to get dir path [%s]", szPath);
        return -1;
    }
    char *szParent = dirname(szDir);
    if (VEMOFSMkdirP(szParent, nullptr, 1, 0, 0, 0755) != 0 && errno != EEXIST) {
        VLIBC_LOG(LOG_ERR, "VEMOFSMkdirP(%s) failed. [0x%04X %s:%d] (%m)", szParent, VLIBCErrGet(),
                  VLIBCErrGetFile(), VLIBCErrGetLine());
        return -1;
    }
    char szTemp[4096];
    if (snprintf(szTemp, sizeof(szTemp), "%s.XXXXXX", szPath) >= (int)sizeof(szTemp)) {
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        return -1;
    }
    int fd = mkstemp(szTemp);
    if (fd < 0) {
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        return -1;
    }
    bool written = WriteTemp(fd, pObj);
    if (close(fd) != 0) {
        written = false;
    }
    if (!written) {
        unlink(szTemp);
        VLIBC_ERR_SET(VLIBC_ERR_WRITE);
        return -1;
    }
    if (rename(szTemp, szPath) != 0) {
        unlink(szTemp);
        VLIBC_ERR_SET(VLIBC_ERR_RENAME);
        return -1;
    }
    return 0;
}

int VEMOServiceCfgRootObjectSet(const char *szServ, json_object *pObj, int layer)
{
    if (szServ == nullptr || pObj == nullptr) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    char szPath[4096];
    if (VEMOServiceCfgConfigPathGet(layer, szServ, szPath, sizeof(szPath)) != 0) {
        return -1;
    }
    return VEMOServiceCfgObjectWrite(szPath, pObj);
}
