// The maker's own drives among the disks, bundle SSDs, and the bundle
// models' configuration from the drive attribute database.
#pragma once
#include <stdint.h>

#include "disk/vemo_disk_types.h"

#define VEMO_DRIVE_ATTRIBUTE_DB_TMP "/tmp/drive_attribute.db"
#define VEMO_DRIVE_ATTRIBUTE_DB "/var/lib/drive_attribute/drive_attribute.db"

// Kinds of the bundle enumeration.
enum {
    DRIVE_BUNDLE_KIND_SSD = 1,   // bundle SSDs
    DRIVE_BUNDLE_KIND_DRIVE = 3, // the maker's own drives
};

// Kinds of a bundle SMART attribute.
enum {
    DRIVE_BUNDLE_ATTR_POWER_ON_HOUR = 0,
    DRIVE_BUNDLE_ATTR_AVG_ERASE_COUNT = 1,
    DRIVE_BUNDLE_ATTR_LATER_BAD_BLOCK_COUNT = 2,
};

struct DRIVE_BUNDLE_SMART_ATTR {
    int kind;
    int id;
    int shift;
    uint64_t mask;
    DRIVE_BUNDLE_SMART_ATTR *next;
};

struct DRIVE_BUNDLE_MODEL_CONF {
    int bundleReserve1;
    int badBlockCntThr;
    DRIVE_BUNDLE_SMART_ATTR *pAttrs;
};

struct json_object;

// The internal, expansion-unit and M.2 disks of the kind (other kinds keep
// every disk) in a new list, "sysd" devices left out: their number (the
// list stored only when at least one remains), or a negative value.
int VEMODriveBundleDiskEnum(DISK_INFO_LIST **ppList, int kind);
int VEMODriveBundleDriveEnum(DISK_INFO_LIST **ppList);
int VEMODriveBundleSsdEnum(DISK_INFO_LIST **ppList);
// 1 bundle SSD, 0 not, -1 error: from the per-disk cache when it knows.
int VEMOSsdBundleIsBundleSsd(const char *szDevPath);
int VEMOSsdBundleIsBundleSsdCompute(const char *szDevPath);
// The bundle configuration of the disk's model into *ppConf (which must be
// NULL): 0 bundle model, 1 not one, 2 model not listed, -1 error.
int VEMODriveBundleModelConfGet(const char *szDevPath, DRIVE_BUNDLE_MODEL_CONF **ppConf);
// Frees the record and its nodes; *ppConf becomes NULL.
void VEMODriveBundleModelConfFree(DRIVE_BUNDLE_MODEL_CONF **ppConf);
// One attribute node of "bundle_smart_attrs" pushed at the head: 0 or -1.
int VEMODriveBundleSmartAttrGet(json_object *pAttrs, const char *szName, int kind,
                                DRIVE_BUNDLE_SMART_ATTR **ppHead);
// A new reference to the model's object in the database, or NULL with the
// error 0x0D00, 0x0700 (no database), 0x0900 (unreadable) or 0x2000 (model
// not listed).
json_object *VEMODriveBundleDriveAttributeDbLoad(const char *szDevPath);
