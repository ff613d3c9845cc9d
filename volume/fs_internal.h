// The mount-table readers with the table's path as a parameter, so that a
// test can hand them a table of its own. The public functions read
// "/proc/mounts".
#pragma once

#include "volume/vemo_fs.h"

#define VEMO_FS_MOUNT_TABLE "/proc/mounts"

int VEMOIFSInfoGetAll(const char *szTable, const VLIBSzList *pList, FS_INFO ***prgpFSInfo);
int VEMOIFSPathEnum(const char *szTable, const FS_PATH_FILTER *pFilter, VLIBSzList **ppList);
