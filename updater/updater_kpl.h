// Client of the virtual-machine cluster controller's command-line tools.
#pragma once

int VEMOKplIsRunning();
int VEMOKplIsIncompatibleUpgrading();
int VEMOKplGetVersion(int *pBuild, int *pSmallfix);
int VEMOKplGetCompatibleRecord(int *pVernum, int *pCritnum);
int VEMOKplCheckCompatible();
int VEMOKplHardCheck();
int VEMOKplSoftCheck();
int VEMOKplUpgradePrepare();
void VEMOKplGuestShutdown();
int VEMOKplUpgradePrepareRollback();
int UPDTHookKplRollback();
