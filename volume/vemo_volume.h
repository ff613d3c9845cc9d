// The storage daemon's volume table and the meaning of volume paths.
//
// "/run/vemostorage/volumetab" holds one volume a line: device, mount point,
// status, running task, location and container, six words split at blanks.
// Mount points name a volume by a prefix and a number (/volume1,
// /volumeUSB2, ...); any path inside a volume, a snapshot or a share of an
// external disk has a root that VEMOVolumePathRootGet finds.
#pragma once

#define VOLTAB_PATH "/run/vemostorage/volumetab"

// Set when a table line names a location outside the table below; the line
// is skipped and the enumeration still succeeds.
#define VEMO_ERR_VOLTAB_LOCATION 0xF100

// Column 3, status.
#define VOLTAB_STATUS_NORMAL 1
#define VOLTAB_STATUS_CRASHED 2
#define VOLTAB_STATUS_NOT_SUPPORT 3
// Column 4, running task.
#define VOLTAB_TASK_NONE 1
#define VOLTAB_TASK_BUILDING 2
// Column 5, location: single bits, tested against masks of several.
#define VOLTAB_LOC_INTERNAL 0x1
#define VOLTAB_LOC_EUNIT 0x2
#define VOLTAB_LOC_USB 0x4
#define VOLTAB_LOC_ESATA 0x8
// Column 6, container.
#define VOLTAB_CNR_CROSS 0x1
#define VOLTAB_CNR_INTERNAL 0x2
#define VOLTAB_CNR_EUNIT 0x4
#define VOLTAB_CNR_OTHER 0x8

// One line of the volume table (heap record, zero-filled, linked).
struct VOLTAB_ROW {
    char szDevPath[128];
    char szMountPoint[128];
    int status;    // VOLTAB_STATUS_*
    int task;      // VOLTAB_TASK_*
    int container; // VOLTAB_CNR_*
    int location;  // VOLTAB_LOC_*
    VOLTAB_ROW *next;
};

// Answers of the row callback; any other value keeps the row and goes on.
#define VOLTAB_CB_DROP 1
#define VOLTAB_CB_KEEP_STOP 2
#define VOLTAB_CB_ABORT 3

struct VOLTAB_CALLBACK {
    int (*pfnRow)(VOLTAB_ROW *pRow, void *pUser);
    void *pUser;
};

// Volume type of a path, one bit each.
enum VOL_TYPE : int {
    VOL_TYPE_VOLUME = 0x01,  // "/volume"
    VOL_TYPE_X = 0x02,       // "/volumeX"
    VOL_TYPE_USB = 0x04,     // "/volumeUSB"
    VOL_TYPE_SATA = 0x08,    // "/volumeSATA"
    VOL_TYPE_GLUSTER = 0x40, // "/volumeGluster"
};

// A parsed mount point.
struct VOL_ID {
    int volNum;
    int volType; // VOL_TYPE
};

// The root of a path inside a volume.
struct VOL_PATH_INFO {
    char szRoot[128];
    int volType; // VOL_TYPE
};

// Reads the volume table; the rows kept are linked last kept first. 0 (also
// when there is no table: *ppRows is then left as it was), -1 on failure.
int VEMOVolumeTableEnum(VOLTAB_ROW **ppRows, const VOLTAB_CALLBACK *pCallback);
void VEMOVolumeTableFree(VOLTAB_ROW *pRows);
// The same over a table file of the caller's choice (VEMOVolumeTableEnum
// passes VOLTAB_PATH).
int VEMOIVolumeTableEnumFile(const char *szTable, VOLTAB_ROW **ppRows,
                             const VOLTAB_CALLBACK *pCallback);

// 1 when szPath names a volume (number and type in *pVolId), 0 when not,
// -1 with 0x0D00 for a NULL argument.
int VEMOVolumePathParse(const char *szPath, VOL_ID *pVolId);

// 0 when szPath lies in a volume, snapshot or external share (root and type
// in *pInfo), -1 otherwise.
int VEMOVolumePathRootGet(const char *szPath, VOL_PATH_INFO *pInfo);

// ---- Volume lists ----

// One mounted volume (heap record, zero-filled, linked; the list is freed
// whole with VEMOVolumeInfoListFree).
struct VOL_INFO {
    int volNum;
    int volType;   // VOL_TYPE
    int container; // VOLTAB_CNR_*
    int fsType;    // FS_TYPE_* (vemo_fs.h), FS_TYPE_UNKNOWN without a record
    char szDevPath[32];
    int fsInfoValid; // 1 when the mount's FS_INFO was obtained
    char szMountPoint[32];
    unsigned long long ullAvailBytes;
    unsigned long long ullTotalBytes;
    int writable; // valid, not crashed and mounted read-write
    VOL_INFO *next;
};

// Location classes of VEMOVolumeMountVolAllEnum; 0 means internal.
#define VOL_ENUM_INTERNAL 0x3
#define VOL_ENUM_USB 0x4
#define VOL_ENUM_ESATA 0x8
#define VOL_ENUM_EXTERNAL 0xC

// Include flags: internal volumes normally left out.
#define VOL_INCLUDE_GLUSTER_BRICK 0x1
#define VOL_INCLUDE_ATTR_HIDDEN 0x2

// Attribute bit that hides a volume from the lists.
#define VOL_ATTR_HIDDEN 0x2
#define VOL_ATTR_XATTR "user.vemo.vol.attr"

// The internal volumes sorted by number, then the external ones in table
// order; NULL for none or on failure.
VOL_INFO *VEMOVolumeMountVolAllEnum(int firstOnly, int flags, int include);
// The internal volumes sorted by number, or NULL (error state 0 on success,
// 0xF100 table unreadable, 0x8300 records not built).
VOL_INFO *VEMOVolumeMountVolInfoEnum(int firstOnly, int include);
// Appends one record per qualifying row to *ppList. 0 or -1.
int VEMOVolumeInfoListFromTable(VOL_INFO **ppList, const VOLTAB_ROW *pRows, int firstOnly,
                                int include);
// Row callback: pUser points to an unsigned location mask.
int VEMOVolumeTableLocationFilter(VOLTAB_ROW *pRow, void *pUser);
// Sorts the list by volume number, moving whole nodes; the new head.
VOL_INFO *VEMOVolumeInfoListSort(VOL_INFO *pList);
void VEMOVolumeInfoListFree(VOL_INFO *pList);
// 1 when the volume holds bricks of the cluster file system, 0 when not,
// negative on failure.
int VEMOVolumeIsUsedByGlusterfs(const char *szMountPoint);
// 0 with the volume's attribute in *pAttr (1 when it has none), or -1.
int VEMOVolumeAttributeGet(const char *szMountPoint, int *pAttr);
