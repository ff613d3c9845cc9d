// The internal volumes of the volume table as a sorted VOL_INFO list.
#include <syslog.h>

#include "core/vlibc_err.h"
#include "volume/vemo_volume.h"

// Filters the table to internal and expansion-unit rows, builds records from them and sorts these
// by number. NULL can mean none or failure, which the error state tells apart.
VOL_INFO *VEMOVolumeMountVolInfoEnum(int firstOnly, int include)
{
    unsigned mask = VOL_ENUM_INTERNAL;
    VOLTAB_CALLBACK filter = {VEMOVolumeTableLocationFilter, &mask};
    VOLTAB_ROW *pRows = nullptr;
    if (VEMOVolumeTableEnum(&pRows, &filter) < 0) {
        VLIBC_LOG(LOG_ERR, "Fail to enum volume table");
        VLIBC_ERR_SET(0xF100);
        return nullptr;
    }
    VOL_INFO *pList = nullptr;
    if (VEMOVolumeInfoListFromTable(&pList, pRows, firstOnly, include) < 0) {
        VLIBC_LOG(LOG_ERR, "Fail to get vol info list by vol tab list");
        VLIBC_ERR_SET(0x8300);
        VEMOVolumeTableFree(pRows);
        return nullptr;
    }
    pList = VEMOVolumeInfoListSort(pList);
    // Clears codes left by steps that still succeeded, such as 0xF100 for a skipped table line.
    VLIBC_ERR_SET(0);
    VEMOVolumeTableFree(pRows);
    return pList;
}
