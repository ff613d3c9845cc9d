// The drive attribute database: the copy in /tmp when there is one, else
// the appliance's own, copied to /tmp for later loads.
#include <fcntl.h>
#include <json-c/json.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_str.h"
#include "disk/vemo_disk.h"
#include "drive_bundle/vemo_drive_bundle.h"

namespace {

const char kDbTmpNew[] = VEMO_DRIVE_ATTRIBUTE_DB_TMP ".tmp";

// The copy in /tmp when it is a regular file of root's that nobody else
// may write: 1 and the parsed document (NULL when it does not parse), or 0
// when there is none to trust.
int TmpCopyLoad(json_object **ppRoot)
{
    const int fd = VLIBCFileTmpTrustedOpen(VEMO_DRIVE_ATTRIBUTE_DB_TMP);
    if (fd < 0) {
        return 0;
    }
    *ppRoot = json_object_from_fd(fd);
    close(fd);
    return 1;
}

// Writes the document to a new file renamed over the copy's name: 0 or -1.
int TmpCopyWrite(json_object *pRoot)
{
    const char *szText = json_object_to_json_string_ext(pRoot, JSON_C_TO_STRING_SPACED);
    const int fd = VLIBCFileTmpOpen(kDbTmpNew, O_WRONLY | O_TRUNC, 0644);
    if (fd < 0 || !szText) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    const size_t cb = strlen(szText);
    const bool written = write(fd, szText, cb) == static_cast<ssize_t>(cb);
    if (close(fd) != 0 || !written || rename(kDbTmpNew, VEMO_DRIVE_ATTRIBUTE_DB_TMP) != 0) {
        unlink(kDbTmpNew);
        return -1;
    }
    return 0;
}

// The trimmed model of the disk: 0 or -1.
int DiskModelGet(const char *szDevPath, char *szTrimmed)
{
    char szModel[64] = {};
    const int rc = VEMODiskAttrStrFromCacheGet(szDevPath, 0, szModel, sizeof(szModel));
    if (rc < 0) {
        VLIBC_LOG(LOG_ERR, "Failed to get model name for %s from cache", szDevPath);
        return -1;
    }
    if (rc == 1 && VEMOLnxDiskModelGet(szDevPath, szModel, sizeof(szModel)) != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to get model name for %s", szDevPath);
        return -1;
    }
    if (VLIBCStrTrimSpace(szModel, szTrimmed) <= 0) {
        VLIBC_LOG(LOG_ERR, "Trim space error %s", szDevPath);
        return -1;
    }
    return 0;
}

// The parsed database, or NULL with the error state set.
json_object *DbLoad()
{
    json_object *pRoot = nullptr;
    if (TmpCopyLoad(&pRoot) == 1) {
        if (!pRoot) {
            VLIBC_ERR_SET(VLIBC_ERR_OPEN);
            VLIBC_LOG(LOG_ERR, "Failed to load DB %s", VEMO_DRIVE_ATTRIBUTE_DB_TMP);
        }
        return pRoot;
    }
    if (VLIBCFileIsRegFile(VEMO_DRIVE_ATTRIBUTE_DB) != 1) {
        VLIBC_ERR_SET(VEMO_DISK_ERR_NO_ATTR);
        VLIBC_LOG(LOG_ERR, "%s not exits in cache and disk", "drive_attribute.db");
        return nullptr;
    }
    pRoot = json_object_from_file(VEMO_DRIVE_ATTRIBUTE_DB);
    if (!pRoot) {
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        VLIBC_LOG(LOG_ERR, "Failed to load DB %s", VEMO_DRIVE_ATTRIBUTE_DB);
        return nullptr;
    }
    if (TmpCopyWrite(pRoot) != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to write db to %s", VEMO_DRIVE_ATTRIBUTE_DB_TMP);
    }
    return pRoot;
}

} // namespace

json_object *VEMODriveBundleDriveAttributeDbLoad(const char *szDevPath)
{
    if (!szDevPath) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return nullptr;
    }
    char szModel[64] = {};
    if (DiskModelGet(szDevPath, szModel) != 0) {
        return nullptr;
    }
    json_object *pRoot = DbLoad();
    if (!pRoot) {
        return nullptr;
    }
    json_object *pModel = nullptr;
    if (!json_object_is_type(pRoot, json_type_object) ||
        !json_object_object_get_ex(pRoot, szModel, &pModel)) {
        VLIBC_ERR_SET(VLIBC_ERR_NOT_FOUND);
        pModel = nullptr;
    } else {
        json_object_get(pModel);
    }
    json_object_put(pRoot);
    return pModel;
}
