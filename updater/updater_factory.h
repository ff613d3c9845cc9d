// Factory partition (boot partition 1) and its boot loader.
#pragma once

#include "updater/updater_util.h"

// The whole step with up to five attempts. 0 (done, or nothing to do), 21
// (NULL parameter, or the last attempt failed at mount or verification), -1
// (the last attempt's write failed). *stopAtFlash is set to 1 when a group
// update fails its verification, else 0.
int VEMOFactoryUpdatePatch(int *stopAtFlash);
// Decides whether the patch's boot loader must be written and writes it.
// 1 written, 0 nothing written, -1 failure.
int VEMOBootLoaderUpdate(void);
// Checks the mounted factory partition: bit 0 "EFI/boot/", a value of 2 or
// more also "/tmp/bootmnt" itself. 0 or -1.
int VEMOFactoryVerifyPatch(int what);

// Whether the loader's files, where the step is to write them, and then
// rgFiles fit on the factory partition, each in the room its old version
// leaves (UPDTRoomPlan): 1, 0 when they do not (logged), -1. Nothing is
// removed.
int VEMOFactoryRoomCheck(const UPDT_ROOM_FILE *rgFiles, int count);

// A write keeps the files it replaces on the factory partition (the loader,
// its manifest, "GRUB_VER") until the run ends. Puts the kept ones back:
// 0, or -1 when the partition cannot be mounted or a file not restored.
int VEMOFactoryRestoreKept(void);
// Removes the kept files once the run has ended well: 0 or -1.
int VEMOFactoryDropKept(void);
// Settles the copies of the factory partition's files kept aside on the
// upgrade volume (UPDTAsideSettle). But in a rollback, a copy of the loader
// goes first when it belongs to no set the partition holds or keeps (the
// partition's loader another one, whole as its manifest lists it, and no
// earlier manifest kept), so that no later rollback writes it back.
int VEMOFactoryAsideSettle(UPDT_ASIDE_SETTLE how);

// Puts a copy of szSrc ("cp -af": its mode, owner and times with it) in
// place of a file of the mounted factory partition, durably with `flags`
// (UPDTDurableReplace): an exit status, 0 when it is there.
int VEMOFactoryFileCopy(const UPDT_DURABLE_FILE *pFile, const char *szSrc, int flags);
