// Whether a build of the system supports a disk, by its model and firmware.
#include <json-c/json.h>
#include <stdio.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_flags.h"
#include "core/vlibc_str.h"
#include "disk/vemo_disk.h"
#include "disk/vemo_disk_db.h"
#include "smartctl/vemo_smart.h"

namespace {

// The code of the disk in a loaded database.
int CompatibilityLookup(json_object *pInfo, const char *szModel, const char *szFirm,
                        const char *szVersion)
{
    // The entry is borrowed from pInfo, so nothing is released here. A model that is not listed
    // counts as unverified, which callers can tell from the NONE code of a failure.
    json_object *pModel = VEMODiskCompatibilityModelFind(pInfo, szModel);
    if (!pModel) {
        return VEMO_DISK_COMPAT_UNVERIFIED;
    }
    json_object *pFirmware = nullptr;
    // An entry for the exact firmware wins; "default" is tried only when that one is absent.
    if (!json_object_is_type(pModel, json_type_object) ||
        (!json_object_object_get_ex(pModel, szFirm, &pFirmware) &&
         !json_object_object_get_ex(pModel, "default", &pFirmware))) {
        VLIBC_LOG(LOG_ERR, "There's no default firmware for disk model info %s",
                  json_object_to_json_string(pModel));
        VLIBC_LOG(LOG_ERR, "Failed to get default time line for disk model %s firmware %s", szModel,
                  szFirm);
        VLIBC_LOG(LOG_ERR, "Failed to get compatibility info");
        return VEMO_DISK_COMPAT_NONE;
    }
    int code = VEMO_DISK_COMPAT_NONE;
    // The interval lookup can also succeed and still leave NONE in code, when the chosen interval
    // itself is unreadable.
    if (!json_object_is_type(pFirmware, json_type_object) ||
        VEMODiskCompatibilityIntervalGet(pFirmware, szVersion, &code) != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to get compatibility timeline from database");
        return VEMO_DISK_COMPAT_NONE;
    }
    return code;
}

} // namespace

// Collects the disk's model and firmware, picks the database for its location and looks the pair
// up for the given build. Failures on the way give VEMO_DISK_COMPAT_NONE, while a feature that is
// switched off gives VEMO_DISK_COMPAT_OFF. A nonzero isForce skips that switch.
int VEMODiskCompatibilityGet(const char *szDevPath, int build, int nano, int isForce)
{
    if (!szDevPath) {
        VLIBC_LOG(LOG_ERR, "Invalid argument");
        return VEMO_DISK_COMPAT_NONE;
    }
    // Kept for the end, where it only changes the code of an unsupported disk.
    const int isOwn = VEMODiskIsVemora(szDevPath);
    if (isForce == 0 && !VLIBCConfSupportDiskCompatibility()) {
        return VEMO_DISK_COMPAT_OFF;
    }
    char szModel[64] = {};
    if (VEMOLnxDiskModelGet(szDevPath, szModel, sizeof(szModel)) != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to get Disk Model name %s", szDevPath);
        return VEMO_DISK_COMPAT_NONE;
    }
    // The model is compared with database keys, so surrounding blanks would prevent an exact
    // match.
    if (VLIBCStrTrimSpace(szModel, nullptr) <= 0) {
        VLIBC_LOG(LOG_ERR, "Failed to trim space %s", szModel);
        return VEMO_DISK_COMPAT_NONE;
    }
    // The serial number is read only because the call delivers both; it is not used afterwards.
    char szFirm[64] = {}, szSerial[64] = {};
    if (SmartFirmAndSerialRead(szDevPath, szFirm, sizeof(szFirm), szSerial, sizeof(szSerial)) !=
        0) {
        VLIBC_LOG(LOG_ERR, "Failed to get firmware and SN of %s", szDevPath);
        return VEMO_DISK_COMPAT_NONE;
    }
    char szPath[4095] = {};
    if (VEMODiskCompatibilityDbPathGet(szDevPath, szPath, sizeof(szPath)) != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to get database path on %s", szDevPath);
        return VEMO_DISK_COMPAT_NONE;
    }
    // Tested before loading so that an absent database gets its own log line instead of a parse
    // error.
    if (VLIBCFileIsRegFile(szPath) != 1) {
        VLIBC_LOG(LOG_ERR, "Compatibility database %s is not exist", szPath);
        return VEMO_DISK_COMPAT_NONE;
    }
    json_object *pRoot = VEMODiskCompatibilityDbLoad(szPath);
    if (!pRoot) {
        return VEMO_DISK_COMPAT_NONE;
    }
    json_object *pInfo = nullptr;
    int code = VEMO_DISK_COMPAT_NONE;
    if (!json_object_object_get_ex(pRoot, VEMO_DISK_COMPAT_INFO_KEY, &pInfo) ||
        !json_object_is_type(pInfo, json_type_object)) {
        VLIBC_LOG(LOG_ERR, "Failed to parse compatibility database %s", szPath);
    } else {
        char szVersion[32];
        // Build 64570 and nano 1 become "64570.1", which the interval lookup reads back as a
        // float. Two ints, the dot and the NUL need at most 24 bytes.
        snprintf(szVersion, sizeof(szVersion), "%d.%d", build, nano);
        code = CompatibilityLookup(pInfo, szModel, szFirm, szVersion);
    }
    // pInfo and all entries below it belong to pRoot, so the release has to follow the lookup;
    // code is a plain number and outlives it.
    json_object_put(pRoot);
    // Only the exact result 1 marks an own disk, so a failed check leaves the code as it is.
    if (code == VEMO_DISK_COMPAT_NOT_SUPPORT && isOwn == 1) {
        code = VEMO_DISK_COMPAT_OWN_NOT_SUPPORT;
    }
    return code;
}

// The running system's version is needed before the disk is looked at; without it the answer is
// VEMO_DISK_COMPAT_NONE, even when isForce is set.
int VEMODiskCompatibilityCurrentGet(const char *szDevPath, int isForce)
{
    int build = 0, nano = 0;
    if (VEMOVxrBuildNanoGet(&build, &nano) != 0) {
        VLIBC_LOG(LOG_ERR, "Fail to get vxr version from %s", VEMO_VXR_VERSION_FILE);
        return VEMO_DISK_COMPAT_NONE;
    }
    return VEMODiskCompatibilityGet(szDevPath, build, nano, isForce);
}
