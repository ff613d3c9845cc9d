// What the upgrade run asks of its peers: the virtual-machine cluster
// controller, the high-availability pair and the package services.
//
// The cluster controller client, the pair state and the service
// configuration are not part of this program yet. Until they are, the run
// sees no cluster controller running and no pair, and has no package
// service whose reason it could reset.
#include "updater/updater_run_internal.h"

int UPDTRunKplCode(int result) {
    static const int kCodes[] = {0, 0, 56, 58};
    return (result >= 0 && result <= 3) ? kCodes[result] : 57;
}

int UPDTRunKplWanted(void) {
    return 0;
}

int UPDTRunKplPrepare(void) {
    return 0;
}

void UPDTRunUpgradeReasonReset(void) {}
