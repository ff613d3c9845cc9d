// Steps of the upgrade run, apart so that tests can drive them.
#pragma once

#include "updater/updater_paths.h"
#include "updater/updater_run.h"

#define UPDT_RUN_RECOVER_LIST "/tmp/checksum.vemo.recover"
#define UPDT_RUN_DUMP_SCRIPT "/tmp/.@DDPGDUMP.sh"

// Exit code of the run for an answer of the cluster preparation.
int UPDTRunKplCode(int result);

// The peers of the run: the virtual-machine cluster controller, the
// high-availability pair and the package services.
// 1 when the cluster controller runs and no high-availability pair does.
int UPDTRunKplWanted(void);
// The answer of the cluster controller's upgrade preparation.
int UPDTRunKplPrepare(void);
// Removes the "vxr-upgrade" reason from every package service.
void UPDTRunUpgradeReasonReset(void);

// The copy of the patch onto the system partition for system migration:
// 0 when every file, checksum line and the list were copied, else -1.
int UPDTRunMigrationCopy(void);
// The firmware download of the patch's tool; never fails the run.
void UPDTRunFirmwareDownload(void);
// Small update: the SAS tool into the upgrade volume.
void UPDTRunSasToolCopy(void);
// The database dump of a system older than build 5874.
void UPDTRunDatabaseDump(void);

// The failure tail (without the final record) and the final record.
void UPDTRunFailureTail(int exitCode);
void UPDTRunFinalRecord(char stage, int exitCode);
