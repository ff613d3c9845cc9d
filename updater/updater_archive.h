// The upgrade files that the next boot finds in the upgrade volume: the
// system archive (moved, or unpacked), its one-line checksum manifest, the
// packages, the index database, the hdpack image and the SAS tool.
#pragma once

#include <stdint.h>

#include "updater/updater_version.h"

// Files of the updater folder.
#define UPDT_ARCHIVE_SRC "hda1.tgz"
#define UPDT_PACKAGES_SRC "packages"
#define UPDT_INDEXDB_SRC "indexdb.txz"
#define UPDT_HDPACK_SRC "vemohdpack_img.txz"
#define UPDT_SAS_TOOL "sas_fw_upgrade_tool"
// Their names in the upgrade volume.
#define UPDT_ARCHIVE_MOVED "VemoUpgrade.tar.gz"
#define UPDT_ARCHIVE_UNPACKED "VemoUpgrade.tar"
#define UPDT_ARCHIVE_MANIFEST "checksum.vemo"
#define UPDT_PACKAGES_DST "VemoUpgradePackages"
#define UPDT_INDEXDB_DST "VemoUpgradeIndexdb.txz"
#define UPDT_HDPACK_DST "VemoUpgradeVemohdpackImg.txz"

#define UPDT_PATCH_FILE_NAME_SIZE 256 // one entry of the migration-copy list

// Moves or unpacks the system archive into the upgrade volume, writes its
// manifest line, then moves the other files. isUnpack is "-x". 0 or -1.
int UPDTPrepareUpgradeArchive(UPDT_PATCH_VERSION *pPatch, int isUnpack);

// Removes the upgrade files from the upgrade volume. Always 0.
int UPDTRemoveUpgradeLeftovers(void);

// Lists the patch files that the migration copy takes: 0; -1 bad arguments;
// -5 the folder cannot be opened; -7 the table is full.
int UPDTListPatchFiles(const char *szDir, char rgszPathInfo[][UPDT_PATCH_FILE_NAME_SIZE],
                       int cbPathInfo, int *pCount);

// ---- Internal steps, also used by tests and the benchmark ----

// The stage C value while unpacking: (written KiB * 100 / extract KiB) * 0.7,
// kept within 0..70 (0 when the extract size is not above 0).
int UPDTIUnpackProgress(int64_t llWrittenKB, int64_t llExtractKB);

// Unpacks szSrc into szDst with "szXz -cd" in a child process, polling it
// once a second and writing the stage C progress. 0, or -1 when the child
// cannot be made or does not end with status 0.
int UPDTIArchiveUnpack(const char *szXz, const char *szSrc, const char *szDst, int64_t llExtractKB);

// Writes the one-line manifest "checksum.vemo" beside szArchive from the
// last line of "szCksumTool -o 3 NAME" (run in the archive's folder) and a
// sample of the archive. 0 or -1.
int UPDTIArchiveManifestWrite(const char *szCksumTool, const char *szArchive);
