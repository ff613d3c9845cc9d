// The compatibility database reader over any JSON text: the model lookup,
// each firmware member's interval, and the newest-firmware walk's member
// accessors; no crash, no leak, codes within 0 to 3.
#include <json-c/json.h>
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "disk/vemo_disk_db.h"

// Narrows step by step from the parsed root to the info object, one fixed model and each of its
// firmware members, with a type check before each descent.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The copy supplies the ending NUL that the raw bytes lack; the parser reads only up to the
    // first NUL.
    const std::string text(reinterpret_cast<const char *>(data), size);
    json_object *pRoot = json_tokener_parse(text.c_str());
    json_object *pInfo = nullptr;
    if (pRoot && json_object_is_type(pRoot, json_type_object) &&
        json_object_object_get_ex(pRoot, VEMO_DISK_COMPAT_INFO_KEY, &pInfo) &&
        json_object_is_type(pInfo, json_type_object)) {
        json_object *pModel = VEMODiskCompatibilityModelFind(pInfo, "WDC WD40EFRX");
        if (pModel && json_object_is_type(pModel, json_type_object)) {
            json_object_object_foreach(pModel, szKey, pFirmware)
            {
                char szBin[16];
                // Called before the type check, so the string getter also meets members that are
                // numbers, arrays or null.
                VEMOJsonObjectStringGet(pFirmware, "firm_bin", szBin, sizeof(szBin));
                if (!json_object_is_type(pFirmware, json_type_object)) {
                    continue;
                }
                for (const char *szVersion :
                     {"0.0", "42218.0", "64216.9", static_cast<const char *>(szKey)}) {
                    // -7 lies outside 0 to 3, so a success return that leaves the code unset
                    // traps.
                    int code = -7;
                    if (VEMODiskCompatibilityIntervalGet(pFirmware, szVersion, &code) == 0 &&
                        (code < 0 || code > 3)) {
                        __builtin_trap();
                    }
                }
            }
        }
    }
    // Releases the whole tree; after a failed parse the root is null, which json-c accepts here.
    json_object_put(pRoot);
    return 0;
}
