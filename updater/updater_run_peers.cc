// What the upgrade run asks of its peers: the virtual-machine cluster
// controller, the high-availability pair and the package services.
#include "core/vlibc_err.h"
#include "core/vlibc_szlist.h"
#include "ha/vemo_ha.h"
#include "updater/updater_kpl.h"
#include "updater/updater_run_internal.h"
#include "volume/vemo_servicecfg.h"

namespace {

const char kUpgradeReason[] = "vxr-upgrade";

// Drops the reason from one package service's "custom" list.
void ResetServiceReason(const char *szService, VLIBSzList **ppItems)
{
    VLIBCSzListRemoveAll(*ppItems);
    if (VEMOServiceCfgConfigInfoGet(szService, SERVICECFG_INFO_CUSTOM, ppItems) != 0) {
        VLIBC_LOG_ERR("Failed to get info of %s", szService);
        return;
    }
    int index = VLIBCSzListFind(*ppItems, kUpgradeReason);
    if (index < 0) {
        return;
    }
    VLIBCSzListRemove(*ppItems, index);
    if (VEMOServiceCfgConfigInfoSet(szService, SERVICECFG_INFO_CUSTOM, *ppItems) != 0) {
        VLIBC_LOG_ERR("Failed to reset %s", szService);
    }
}

} // namespace

int UPDTRunKplCode(int result)
{
    static const int kCodes[] = {UPDT_EXIT_OK, UPDT_EXIT_OK, UPDT_EXIT_KPL_BUSY,
                                 UPDT_EXIT_KPL_REFUSED};
    if (result >= 0 && result <= 3) {
        return kCodes[result];
    }
    return UPDT_EXIT_KPL_FAILED;
}

int UPDTRunKplWanted(void) { return VEMOKplIsRunning() != 0 && HAIsRunning() == 0 ? 1 : 0; }

// An answer of 1 ("already in an incompatible upgrade") lets the run go on;
// the client has logged what the preparation answered.
int UPDTRunKplPrepare(void) { return VEMOKplUpgradePrepare(); }

void UPDTRunUpgradeReasonReset(void)
{
    VLIBSzList *pServices = VLIBCSzListAlloc(1024);
    VLIBSzList *pItems = VLIBCSzListAlloc(1024);
    if (pServices == nullptr || pItems == nullptr) {
        VLIBC_LOG_ERR("Failed to alloc list");
    } else if (VEMOServiceEnum(&pServices) != 0) {
        VLIBC_LOG_ERR("Failed to enum service");
    } else {
        for (int i = 0; i < pServices->nItem; i++) {
            const char *szService = VLIBCSzListGet(pServices, i);
            if (VEMOServiceIsPackage(szService) == 1) {
                ResetServiceReason(szService, &pItems);
            }
        }
    }
    VLIBCSzListFree(pServices);
    VLIBCSzListFree(pItems);
}
