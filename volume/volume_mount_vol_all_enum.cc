// Internal and external volumes as one VOL_INFO list.
#include <syslog.h>

#include "core/vlibc_err.h"
#include "volume/vemo_volume.h"

namespace {

// Appends the external volumes of the mask; false when they cannot be had.
bool ExternalAppend(VOL_INFO **ppList, unsigned mask, int firstOnly)
{
    // The filter keeps a pointer to the local mask, which lives until the enumeration returns.
    VOLTAB_CALLBACK filter = {VEMOVolumeTableLocationFilter, &mask};
    VOLTAB_ROW *pRows = nullptr;
    if (VEMOVolumeTableEnum(&pRows, &filter) < 0) {
        VLIBC_LOG(LOG_ERR, "Fail to enum volume table");
        return false;
    }
    bool ok = true;
    if (VEMOVolumeInfoListFromTable(ppList, pRows, firstOnly, 0) < 0) {
        VLIBC_LOG(LOG_ERR, "Fail to get vol info list by vol tab list");
        ok = false;
    }
    VEMOVolumeTableFree(pRows);
    return ok;
}

} // namespace

// A failure in one half is logged and the other half is still returned. firstOnly applies to each
// half, so up to two records can come back.
VOL_INFO *VEMOVolumeMountVolAllEnum(int firstOnly, int flags, int include)
{
    if (flags == 0) {
        flags = 1;
    }
    VOL_INFO *pList = nullptr;
    // Either bit of 0x3 selects both internal and expansion-unit volumes, as the callee uses its
    // own full mask.
    if ((flags & VOL_ENUM_INTERNAL) != 0) {
        pList = VEMOVolumeMountVolInfoEnum(firstOnly, include);
    }
    // Flags 0x7 leave 0x4 here: USB volumes only.
    unsigned mask = static_cast<unsigned>(flags) & VOL_ENUM_EXTERNAL;
    if (mask != 0 && !ExternalAppend(&pList, mask, firstOnly)) {
        VLIBC_LOG(LOG_ERR, "Fail to enum external volume");
    }
    return pList;
}
