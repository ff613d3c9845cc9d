// Client of the virtual-machine cluster controller's command-line tools.
#pragma once

// Failures are answered by the results below and logged; a missing tool
// makes the checks answer -1, the preparation 4 and the rollback -1.

// 1 when the controller runs ("runkpl" is "yes"), else 0.
int VEMOKplIsRunning();
// 1 when the incompatible-upgrade marker is a regular file, else 0.
int VEMOKplIsIncompatibleUpgrading();
// The installed system's build and small-fix numbers. 0 or -1.
int VEMOKplGetVersion(int *pBuild, int *pSmallfix);
// The compatibility record's version and critical numbers. 0 or -1.
int VEMOKplGetCompatibleRecord(int *pVernum, int *pCritnum);
// 0 compatible, 2 incompatible, 1 error.
int VEMOKplCheckCompatible();
// 0 go on, 1 cluster not healthy, 2 virtual machines running, -1 error.
int VEMOKplHardCheck();
// 0 go on, 1 more than one member (or the size not reported), -1 error.
int VEMOKplSoftCheck();
// 0 go on, 1 already in an incompatible upgrade, 4 preparation failed, -1
// error, or the preparation program's positive exit status.
int VEMOKplUpgradePrepare();
// Shuts the guests down; failures are only logged.
void VEMOKplGuestShutdown();
// 0 or -1.
int VEMOKplUpgradePrepareRollback();
// The post-hook's rollback of the preparation. 0 or -1.
int UPDTHookKplRollback();
