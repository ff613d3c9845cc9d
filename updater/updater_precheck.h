// The upgrade pre-check ("-p"): hard gates that block an upgrade, then the
// notes the user reads before going on, left for the caller in the reason
// file. The texts come from the patch's localised text file.
#pragma once

#include <stdio.h>

#include <cstddef>
#include <string>

#include "updater/updater_version.h"

#define UPDT_PRECHECK_REASON_FILE "/tmp/customized_reason"
#define UPDT_PRECHECK_RESULT_REPORT 62

// 0 nothing to report, 62 a reason file was written or the check failed.
int UPDTPrecheck();
// 0 when an ordinary volume has room for the patch's packages (or none is
// mounted), -1 when the volume note is due.
int CheckPackageSizeFullVolume(const UPDT_PATCH_VERSION *pPatch);

// ---- Shared by the two phases ----

struct UPDT_PRECHECK {
    char szDir[1024];     // the program's folder, absolute
    char szStrings[1024]; // the text file
};

// A stream on the regular file at szPath, which the program reads but did not
// write: a link is not followed and a FIFO or device never blocks; NULL when
// there is none (logged unless nothing is there: errno ENOENT).
FILE *UPDTPrecheckFileOpen(const char *szPath);
// VLIBCFileGetKeyValue (first match) of such a file.
int UPDTPrecheckKeyGet(const char *szFile, const char *szKey, char *szValue, int cbValue);
// The text of szKey into szText (cbText bytes); empty when it is missing.
void UPDTPrecheckText(const UPDT_PRECHECK *pCtx, const char *szKey, char *szText, size_t cbText);
// Expands at most nArgs "%s" of szFormat with the arguments in turn; every
// other byte, '%' included, is copied as it stands.
void UPDTPrecheckFormat(char *szOut, size_t cbOut, const char *szFormat, const char *const *rgArgs,
                        int nArgs);
// Splits the "version" of a package's INFO file at szDelim: the number of
// tokens (at least 1) with the numbers of the first two in rgNumbers (a
// missing one left as it was), or -1 when there is none; szName names the
// package in the log.
int UPDTPrecheckVersionSplit(const char *szInfo, const char *szDelim, const char *szName,
                             long rgNumbers[2]);
// Sets one key of the reason file; failures only log.
void UPDTPrecheckReasonSet(const char *szKey, const char *szValue);
// Removes the reason file and forgets its keys.
void UPDTPrecheckReasonReset();
// "can_continue" "no" with the reason: 62.
int UPDTPrecheckBlock(const char *szReason);
// The soft phase: 0 or 62.
int UPDTPrecheckSoft(const UPDT_PRECHECK *pCtx);
// Refreshes the disk compatibility databases from the patch's archive:
// false when the archive is missing or cannot be unpacked.
bool UPDTPrecheckDiskDbRefresh(const UPDT_PRECHECK *pCtx);
// The drive-firmware note: the text of "fwupgrade_upgrade_vxr_warning" and
// "<br>" when one of the maker's own drives is not supported by the build,
// else empty.
std::string UPDTPrecheckDriveNote(const UPDT_PRECHECK *pCtx, int patchBuild);
