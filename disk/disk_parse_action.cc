// The code of a disk action keyword.
#include <stdio.h>
#include <string.h>

#include "core/vlibc_err.h"
#include "disk/vemo_disk_db.h"

namespace {

// The keywords by code.
const char *const kKeywords[DISK_ACTION_NONE] = {
    "APM_255",
    "APM_254",
    "NCQ_OFF",
    "NCQ_ON",
    "WD_IDLE_CHECK",
    "DSLEEP_WCACHE_OFF",
    "WD_IDLE_OFF",
    "WCACHE_OFF",
    "HIBERNATION_OFF",
    "DSLEEP_OFF",
    "TIMEOUT_15",
    "TIMEOUT_23",
    "SECERA_OFF",
    "EPC_OFF",
    "SCT_OFF",
    "WCACHE_OFF_DISABLE",
    "TRIM_OFF",
    "DZAT_OFF",
    "DSL_OFF",
    "NCQ_ADJUST",
    "DUMMY",
    "START_STOP",
    "FW_UPGRADE_IN_VXR_UPGRADE",
};

} // namespace

// The code is the keyword's place in kKeywords: "NCQ_ON" gives 3. The match is exact, including
// case. An unknown keyword gives -1 and DISK_ACTION_NONE.
int VEMODiskParseAction(const char *szKeyword, int *pAction, char *szText, int cbText)
{
    if (!szKeyword || !pAction || !szText || cbText < 1) {
        return -1;
    }
    // Copied before the lookup, so the text is filled for unknown keywords too. It may be cut to
    // fit; the comparison below uses the whole keyword.
    snprintf(szText, static_cast<size_t>(cbText), "%s", szKeyword);
    // Each code below DISK_ACTION_NONE needs its string in kKeywords, as a gap would hand strcmp a
    // null pointer.
    for (int code = 0; code < DISK_ACTION_NONE; code++) {
        if (strcmp(szKeyword, kKeywords[code]) == 0) {
            *pAction = code;
            return 0;
        }
    }
    *pAction = DISK_ACTION_NONE;
    VLIBC_LOG(LOG_DEBUG, "No such case in action. [%s]", szKeyword);
    return -1;
}
