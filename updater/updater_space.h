// Analysis of a patch before a normal upgrade: its version record, room on
// the system partition, the upgrade path, the model identity and, for an
// installed build older than 7278, room on an ordinary volume.
#pragma once

#include <cstdint>

#include "updater/updater_version.h"

#define UPDT_SYS_PART_HEADROOM_KB 10240LL    // kept free on the system partition
#define UPDT_SYS_PART_RESIZEABLE_KB 361431LL // room assumed for a resizeable one
#define UPDT_SYS_PART_RESIZE_SECTORS_A 530082LL
#define UPDT_SYS_PART_RESIZE_SECTORS_B 273042LL
#define UPDT_DATA_PART_MIN_START 1333331LL // data partition must start after this
#define UPDT_VOLUME_CHECK_LAST_BUILD 7277  // builds up to this get the volume check

#define UPDT_SFDISK_PATH "/sbin/sfdisk"
#define UPDT_RAID_SYS_DEVICE "/dev/md0"

// 0 when the upgrade may go on, otherwise the run's exit code: 5, 6, 7, 8, 9,
// 10, 12, 13, 16 or 20. *pPatch is cleared and filled from the updater
// folder's "VERSION".
int CheckPackageSize(int isInstaller, UPDT_PATCH_VERSION *pPatch);

// 1 when the system partition holds llNeedKB plus the headroom, 0 otherwise.
int UPDTSysPartitionCheckSize(int64_t llNeedKB);

// 1 when a system partition of llSectors sectors counts as resizeable.
int UPDTSysPartitionIsResizeable(int64_t llSectors);

// One line of the partition listing of "/sbin/sfdisk" for partition iPart of
// szDev: the number of sectors, with the start sector and the type id; -1.
int64_t RCPartitionConfigs(int iPart, const char *szDev, int64_t *pllStart, int64_t *pllTypeId);

// Internal: the start sector, number of sectors and type id of one listing
// line ("device start end sectors id system..."). 0, or -1 for a line that
// ends before the blank after the type id or holds no numbers there.
int UPDTIPartitionLineParse(const char *szLine, int64_t *pllStart, int64_t *pllSectors,
                            int64_t *pllTypeId);
