// The failure tail and the final record of the upgrade run.
#include <stdio.h>
#include <string.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "updater/updater_run_internal.h"
#include "updater/updater_util.h"

// Reports how a run ended: the tail logs the failure and appends it through UPDTLogAppend, and the
// final record flushes the root file system before it sets the progress.
void UPDTRunFailureTail(int exitCode)
{
    char szBuild[16] = "";
    if (VLIBCFileGetKeyValue(UPDT_SYS_VERSION_FILE, "buildnumber", szBuild, sizeof(szBuild), 0) <=
        0) {
        VLIBC_LOG_ERR("Failed to get build number");
    }
    if (strcmp(szBuild, "7135") == 0) {
        VLIBC_LOG(LOG_ERR, "Start reset reason for v.%s ", szBuild);
        UPDTRunUpgradeReasonReset();
    } else {
        VLIBC_LOG(LOG_ERR, "No need to reset reason for v.%s ", szBuild);
    }
    char szText[256];
    snprintf(szText, sizeof(szText), "Failed to accomplish the update! (errno = %d)", exitCode);
    VLIBC_LOG(LOG_ERR, "%s", szText);
    UPDTLogAppend(szText);
}

void UPDTRunFinalRecord(char stage, int exitCode)
{
    // A failed flush is only logged, so the progress is still set.
    if (UPDTSyncRootFs() != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to flush root fs");
    }
    // The sign is turned: exit code 21 is passed as -21, and 0 stays 0.
    UPDTProgressSet(stage, -exitCode);
}
