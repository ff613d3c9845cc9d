/*
 * Writes a JSON object as the configuration file of one layer of a service. The layer and name are
 * turned into a path, the parent folder is created when missing, and the text goes through the
 * file rewrite helper, whose commit comes only after the text was accepted.
 */
#include <cerrno>
#include <cstdio>
#include <libgen.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file_rewrite.h"
#include "volume/vemo_fs.h"
#include "volume/vemo_servicecfg.h"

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
    // dirname may modify its argument, hence the copy of the path.
    char *szParent = dirname(szDir);
    // The 1 lets a non-directory in the way be replaced; new folders belong to uid and gid 0.
    if (VEMOFSMkdirP(szParent, nullptr, 1, 0, 0, 0755) != 0 && errno != EEXIST) {
        VLIBC_LOG(LOG_ERR, "VEMOFSMkdirP(%s) failed. [0x%04X %s:%d] (%m)", szParent, VLIBCErrGet(),
                  VLIBCErrGetFile(), VLIBCErrGetLine());
        return -1;
    }
    // Rewritten like the settings files: a synced temporary file renamed
    // over the configuration, so it lies whole or not at all at its path.
    VLIBCFileRewriteScope scope;
    if (VLIBCFileRewriteBegin(&scope.rw, szPath) < 0) {
        return -1;
    }
    // json-c answers NULL when it cannot make the text (no memory).
    const char *szText = json_object_to_json_string_ext(pObj, JSON_C_TO_STRING_PRETTY);
    if (szText == nullptr || fputs(szText, scope.rw.fp) < 0) {
        VLIBC_ERR_SET(VLIBC_ERR_WRITE);
        return -1;
    }
    return VLIBCFileRewriteCommit(&scope.rw, szPath, geteuid(), getegid(), 0644);
}

// The object becomes the whole content of the layer's file, so pass one read from that same layer:
// a merged object would copy the other layers' values into it. The caller keeps its reference.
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
