// The compatibility interval of a firmware member that holds for a build.
#include <json-c/json.h>
#include <stdio.h>
#include <string.h>

#include "core/vlibc_err.h"
#include "disk/vemo_disk_db.h"

namespace {

// The text as a 32-bit float: true, or false with the two log lines.
bool VersionToFloat(const char *szText, float *pValue)
{
    // Parsing stops at the first character that is no part of a number, so "12.5x" gives 12.5.
    // Empty text yields EOF rather than 1 and fails.
    if (sscanf(szText, "%f", pValue) == 1) {
        return true;
    }
    VLIBC_LOG(LOG_ERR, "unexpected input string: %s", szText);
    VLIBC_LOG(LOG_ERR, "Failed to transform timetag: %s from char to float", szText);
    return false;
}

// The words are case-sensitive, and an unknown one counts as unverified rather than as an error.
int CompatibilityCode(const char *szWord)
{
    if (strcmp(szWord, "support") == 0) {
        return VEMO_DISK_COMPAT_SUPPORT;
    }
    if (strcmp(szWord, "not_support") == 0) {
        return VEMO_DISK_COMPAT_NOT_SUPPORT;
    }
    return VEMO_DISK_COMPAT_UNVERIFIED;
}

// The index of the first boundary the version lies strictly below, else n.
size_t IntervalIndex(json_object *pBounds, size_t n, float version)
{
    // The first boundary above the version ends the search, so the boundaries have to be in
    // ascending order. With 100 and 200, version 99 gives 0, 100 gives 1 and 200 gives 2.
    for (size_t i = 0; i < n; i++) {
        json_object *pBound = json_object_array_get_idx(pBounds, i);
        // An unreadable boundary is passed over but still takes up its index, so later boundaries
        // stay aligned with their intervals.
        if (!pBound) {
            VLIBC_LOG(LOG_ERR, "Failed to get array's index %d from %s", static_cast<int>(i),
                      json_object_to_json_string(pBounds));
            continue;
        }
        float bound = 0;
        // Reading the element as text lets a boundary be stored as a JSON number or as a string.
        if (!VersionToFloat(json_object_get_string(pBound), &bound)) {
            continue;
        }
        if (version < bound) {
            return i;
        }
    }
    return n;
}

} // namespace

// Returns -1 when the arguments or the two arrays are unusable. A chosen interval that cannot be
// read still returns 0, with VEMO_DISK_COMPAT_NONE in *pCode, so callers have to look at both.
int VEMODiskCompatibilityIntervalGet(json_object *pFirmware, const char *szVersion, int *pCode)
{
    if (!pFirmware || !szVersion || !pCode) {
        VLIBC_LOG(LOG_ERR, "Invalid Input");
        return -1;
    }
    json_object *pBounds = nullptr, *pIntervals = nullptr;
    const bool hasBounds = VEMOJsonObjectArrayGet(pFirmware, "vxr_ver", &pBounds) == 0;
    const bool hasIntervals =
        VEMOJsonObjectArrayGet(pFirmware, "compatibility_interval", &pIntervals) == 0;
    const size_t n = hasBounds ? json_object_array_length(pBounds) : 0;
    const size_t m = hasIntervals ? json_object_array_length(pIntervals) : 0;
    if ((!hasBounds && !hasIntervals) || (n == 0 && m == 0)) {
        return -1;
    }
    // n boundaries split the versions into n + 1 intervals; a single interval without boundaries
    // holds for every version. The test also rejects a missing interval array, as m is then 0.
    if (m != n + 1) {
        VLIBC_LOG(LOG_ERR, "length does not match: %s", json_object_to_json_string(pFirmware));
        return -1;
    }
    float version = 0;
    // An unreadable version counts as 0 and so falls below the first positive boundary.
    if (!VersionToFloat(szVersion, &version)) {
        version = 0;
    }
    // The index is at most n, which is m - 1, so it stays inside the interval array. With n equal
    // to 0 the boundary array is not touched, even if it is missing.
    const size_t index = IntervalIndex(pBounds, n, version);
    json_object *pInterval = json_object_array_get_idx(pIntervals, index);
    char szWord[64];
    // A JSON null element is returned as NULL as well, so this can happen with an index in range.
    if (!pInterval) {
        VLIBC_LOG(LOG_ERR, "Failed to get array's index %d from %s", static_cast<int>(index),
                  json_object_to_json_string(pIntervals));
        *pCode = VEMO_DISK_COMPAT_NONE;
    } else if (!json_object_is_type(pInterval, json_type_object) ||
               VEMOJsonObjectStringGet(pInterval, "compatibility", szWord, sizeof(szWord)) != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to get compatibility From Node %s",
                  json_object_to_json_string(pInterval));
        *pCode = VEMO_DISK_COMPAT_NONE;
    } else {
        *pCode = CompatibilityCode(szWord);
    }
    return 0;
}
