// Post-upgrade hooks.
#include "core/vlibc_err.h"
#include "updater/updater_kpl.h"

// Takes back the upgrade preparation unless VEMOKplIsRunning gives 0, and turns any failure code
// into -1.
int UPDTHookKplRollback()
{
    if (VEMOKplIsRunning() == 0) {
        return 0;
    }
    int ret = VEMOKplUpgradePrepareRollback();
    if (ret != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to rollback upgrade prepare, ret: %d", ret);
        return -1;
    }
    return 0;
}
