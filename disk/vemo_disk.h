// Disks of the appliance: where each disk sits (port type, container, index,
// expansion-unit slot, partition, PCI slot), its name routines, its identity
// record, the device-mapper members behind a device, the per-disk attribute
// cache of the storage daemon, and where the system partition lives.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include "core/vlibc_szlist.h"

// Where a disk is attached: the answer of VEMOExternalDiskPortCheck.
typedef int DISK_PORT_TYPE;
enum {
    DISK_PORT_NONE = 0,     // not classified, also every failure
    DISK_PORT_INTERNAL = 1, // internal bay
    DISK_PORT_ESATA = 2,
    DISK_PORT_EUNIT = 3, // expansion unit
    DISK_PORT_USB = 4,
    DISK_PORT_BOOT = 5,     // "vemoboot" names
    DISK_PORT_ISD = 6,      // "isd" names
    DISK_PORT_M2 = 7,       // M.2 slot or cache port
    DISK_PORT_OTHER = 8,    // other "sd" disk, no mask bit matched
    DISK_PORT_MMC = 9,      // "mmcblk" names
    DISK_PORT_BLOCKED = 10, // M.2 SATA device its adapter card does not support
    DISK_PORT_SYSD = 11,    // "sysd" names
};

// The container class of a port type, one bit each; callers select kinds of
// disks with masks of these bits.
typedef int DISK_CONTAINER;
enum {
    DISK_CONTAINER_INTERNAL = 1,
    DISK_CONTAINER_EUNIT = 2,
    DISK_CONTAINER_USB = 4,
    DISK_CONTAINER_ESATA = 8,
    DISK_CONTAINER_M2 = 32,
    DISK_CONTAINER_SYSD = 128,
};

// Where a disk sits.
struct DISK_PATH {
    int index;     // 1-based disk number; ATA port of an M.2 device; the "sysd" number
    int container; // the DISK_CONTAINER bit
    int slot;      // expansion-unit slot (a = 1), else 0
    int partition; // 0 for a whole disk
    int pciSlot;   // PCI slot of an M.2 device on an adapter card, else -1
};

// One disk's identity record: one zeroed heap block.
struct DISK_INFO {
    DISK_PATH path;
    char szName[16];      // kernel name without "/dev/" and partition
    char szDevPath[128];  // "/dev/" and the name
    char szModel[128];    // model text from sysfs, trimmed
    uint64_t ullSize;     // bytes
    int temperature;      // 0 when not read
    int isSecureErasing;  // 1 while a secure erase runs
    int logicalBlockSize; // bytes; 0 while a secure erase runs
};

// A singly linked list of records; the list owns them.
struct DISK_INFO_LIST {
    DISK_INFO *pDisk;
    DISK_INFO_LIST *next;
};

// Settings and registries the disk layer reads.
#define VEMO_DISK_ERASING_PID_FILE "/tmp/diskerasingpid"
#define VEMO_DISK_CACHE_DIR "/run/vemostorage/disks"
#define VEMO_DISK_EXTENSION_PORTS "/etc.defaults/extensionPorts"

// ---- Names ----
// Disk index of a name: after "/dev/" and "sd", the lower-case letters as a
// bijective base-26 number (sda 0, sdz 25, sdaa 26). -1 without a letter or
// beyond the range of an int.
int VEMODiskNameToIndex(const char *szName);
// The path without its partition suffix into szDiskPath: 0 or -1.
int VEMODiskPartitionNumRemove(const char *szPartPath, char *szDiskPath, int cbDiskPath);
// The partition number (0 for a whole disk, -1 on error); the buffer gets the
// disk part.
int VEMODiskPartitionNumGet(const char *szPartPath, char *szDiskPath, int cbDiskPath);
// Partition number of a device name (0 without one, -1 on error); the buffer
// gets the name without "/dev/" and partition.
int VEMODevPartitionGet(const char *szDevPartName, char *szDevName, int cbDevName);
// The bare device name of a path: 0 or -1.
int VEMODevNameGet(const char *szPath, char *szDevName, int cbDevName);

// ---- Where a disk sits ----
// The container bit of a port type into *pContainer: 0, or -1 for a port
// type without one.
int VEMODiskPortToContainer(DISK_PORT_TYPE portType, int *pContainer);
// The container of a device: 0 or -1.
int VEMODiskContainerGet(const char *szDevice, int *pContainer);
// Parses a device into *pPath: 0 or -1.
int VEMODiskPathParse(const char *szDevice, DISK_PATH *pPath);
// ATA port number and PCI slot of an M.2 device: 0 or -1.
int VEMODiskIndexAndSlotGet(const char *szDevice, int *pIndex, int *pPciSlot);
// 1 when the disk speaks SATA, else 0.
int VEMODiskIsSataDisk(const char *szDevice);
// SCSI protocol of a disk: 2 on the virtual platform, else 0.
int VEMODiskScsiProtocolGet(const char *szDevPath);
// 1 when the first line of the disk's SCSI host "proc_name" is szDriverLine
// or a leading part of it, 0 when not, -1 for NULL or no host file.
int VEMODiskHostDriverIs(const char *szDevPath, const char *szDriverLine);
// 1 valid, 0 blocked (an M.2 SATA device its card does not support), -1 error.
int VEMODiskCheckValid(const char *szDevice);

// ---- Device-mapper members ----
// 1 for a device-mapper device, else 0.
int VEMODiskIsDm(const char *szDevice);
// The members of a device-mapper device (the device itself for others) in a
// new list: 0 or -1. Waits up to 22 listings one second apart for one or two
// members.
int VEMODiskDmSlaveListGet(const char *szDevice, VLIBSzList **ppslDiskList);
// The first member (or the bare name without multipath support): 0 or -1.
int VEMODiskNameGet(const char *szDevice, char *szDiskName, int cbDiskName);
// The physical disks behind a device in a new list: 0 or -1.
int VEMODiskListGet(const char *szDevice, VLIBSzList **ppslDiskList);

// ---- Disk records ----
// 1 and a new record in *ppDisk, or -1.
int VEMODiskInfoGet(const char *szDevice, DISK_INFO **ppDisk);
// The same, with the temperature off the virtual platform.
int VEMODiskInfoGetWithTemp(const char *szDevice, DISK_INFO **ppDisk);
// Free a record, or a list with all its records (NULL allowed).
void VEMODiskInfoFree(DISK_INFO *pDisk);
void VEMODiskInfoListFree(DISK_INFO_LIST *pList);
// Appends a record at the tail: 0, or -1 (the record stays the caller's)
// for a NULL argument or a node that cannot be allocated.
int VEMODiskInfoListPush(DISK_INFO_LIST **ppList, DISK_INFO *pDisk);
// Unlinks and frees the nodes for which the predicate answers non-zero; the
// number of nodes kept.
int VEMODiskInfoListRemoveIf(DISK_INFO_LIST **ppList, int (*pfnRemove)(DISK_INFO_LIST *));
// Predicate: 1 for a node without record or of a "sysd" device.
int VEMODiskListFilterSysd(DISK_INFO_LIST *pNode);
// 0 for NULL, 1 for a path containing "sysd", 2 otherwise.
int VEMODiskSysdCheck(const char *szDevPath);
// The text behind a leading "/dev/", else the path; NULL for NULL.
const char *VEMODiskDevPrefixSkip(const char *szDevPath);

// ---- Per-disk tests ----
// The trimmed model text: 0 or -1.
int VEMOLnxDiskModelGet(const char *szDevice, char *szModel, int cbModel);
// 1 SSD, 0 rotating, -1 error.
int VEMODiskIsSsd(const char *szDevPath);
// 1 when a disk behind the device is running, else 0.
int VEMODiskIsRunning(const char *szDevPath);
// 1 while a secure erase of the disk runs, else 0.
int VEMODiskIsSecureErasing(const char *szDevPath);

// ---- Own-brand drives ----
// 1 when the disk's vendor matches the maker's name, 0 when not, -1 for NULL.
int VEMODiskIsVemora(const char *szDevPath);
// 1 when the disk's vendor matches the extended regular expression; an empty
// pattern matches without reading anything.
int VEMODiskVendorMatch(const char *szDevPath, const char *szPattern);
// The vendor from the per-disk attribute cache, else from sysfs: 0 or -1.
int VEMODiskVendorGet(const char *szDevice, char *szVendor, int cbVendor);
// The vendor from sysfs, an "ATA" vendor named after the model: 0 or -1.
int VEMOLnxDiskVendorGet(const char *szDevice, char *szVendor, int cbVendor);
// 1 when the pattern compiled with compileFlags matches szText (with
// isWhole, only a match of the whole text), else 0.
int VEMOStrRegexMatch(const char *szText, const char *szPattern, int compileFlags, int execFlags,
                      int isWhole);

// ---- Per-disk attribute cache ----
// The attribute file of a "/dev/" path opened for reading, or NULL: 0x0700
// no such file, 0x0900 open failure, 0x0D00 NULL arguments.
FILE *VEMODiskCacheFileOpen(const char *szDevPath, const char *szAttr);
// The attribute's number: 0, or -1 with the code of the open or 0x0A00 when
// it holds none.
int VEMODiskCacheIntGet(const char *szDevPath, const char *szAttr, int *pValue);
int VEMODiskCacheLongLongGet(const char *szDevPath, const char *szAttr, long long *pValue);
// Up to 255 bytes of the attribute as they are (newline included), cut to
// cbValue with a terminator: 0, or -1 as above.
int VEMODiskCacheStrGet(const char *szDevPath, const char *szAttr, char *szValue, int cbValue);
// Attribute 0 "model", 1 "serial", 2 "is_bundle_ssd", 3 "type": 0 read, 1 no
// cache file, -1 error.
int VEMODiskAttrStrFromCacheGet(const char *szDevPath, int attr, char *szValue, int cbValue);

// Logs a glob failure of GLOB_ABORTED or GLOB_NOSPACE (others say nothing).
void VEMODiskGlobFailLog(int rc, const char *szPattern);

// ---- Enumeration ----
// The cache of the last enumeration, trusted while the daemon runs.
#define VEMO_DISK_ENUM_DETAIL_LIST "/tmp/enumlist_det"
#define VEMO_DISK_ENUM_DETAIL_DAEMON "kelmd"
// One record of the cache file: little-endian fields at fixed offsets.
#define VEMO_DISK_ENUM_DETAIL_SIZE 312

// Sleeping disks, whose temperature is not read: all of them, or those of
// the two lists (device paths).
struct DISK_SLEEP_NODE {
    DISK_SLEEP_NODE *next;
    char szDevPath[128];
};
struct DISK_SLEEP_INFO {
    int isAllSleep;
    DISK_SLEEP_NODE *pEunit;
    DISK_SLEEP_NODE *pUsb;
};

// Appends the records of one port type to *ppList: their number, or -1.
int VEMODiskInfoEnumByPort(DISK_INFO_LIST **ppList, DISK_PORT_TYPE type,
                           const DISK_SLEEP_INFO *pSleep);
// All disks whose container bit is in *pFilter (NULL: all kinds) in a new
// list: internal, expansion unit, M.2 or cache, USB, eSATA, sysd. The
// number of disks, or -1.
int DiskInfoEnum(const int *pFilter, DISK_INFO_LIST **ppList);
// The same from the cache while the daemon runs, else live.
int VEMODiskInfoEnumCached(const int *pFilter, DISK_INFO_LIST **ppList);
// The fields of one cache record of VEMO_DISK_ENUM_DETAIL_SIZE bytes, the
// strings cut to their fields; the secure-erase flag is left as it is.
void VEMODiskInfoEnumDetailUnpack(const unsigned char *pRec, DISK_INFO *pDisk);
// Writes one cache record of the disk: 0 or -1.
int VEMODiskInfoEnumDetailPack(FILE *fp, const DISK_INFO *pDisk);
// Enumerates all disks and replaces the cache with them: 0, -1, or the
// number of disks when the cache cannot be created.
int VEMODiskInfoEnumListSave(const DISK_SLEEP_INFO *pSleep);

// ---- Compatibility database ----
#define VEMO_DISK_COMPAT_DIR "/var/lib/disk-compatibility/"
#define VEMO_DISK_COMPAT_INFO_KEY "disk_compatbility_info"
#define VEMO_VXR_VERSION_FILE "/etc.defaults/VERSION"

// The answers of VEMODiskCompatibilityGet.
enum {
    VEMO_DISK_COMPAT_NONE = 0,
    VEMO_DISK_COMPAT_SUPPORT = 1,
    VEMO_DISK_COMPAT_UNVERIFIED = 2, // also any other word, or a model not listed
    VEMO_DISK_COMPAT_NOT_SUPPORT = 3,
    VEMO_DISK_COMPAT_OFF = 4,             // the check is switched off
    VEMO_DISK_COMPAT_OWN_NOT_SUPPORT = 5, // "not_support" for an own drive
};

// The newest firmware revision of a model.
struct DISK_COMPAT_FIRMWARE {
    char szFirmware[64];
    char szFirmBin[64];
    int buildNumber;
    int reserved1;
    int reserved2;
};

struct json_object;

// The compatibility code of the disk for the build and nano number; with
// isForce 0 the capability flag may switch the check off (4).
int VEMODiskCompatibilityGet(const char *szDevPath, int build, int nano, int isForce);
// The same for the installed build.
int VEMODiskCompatibilityCurrentGet(const char *szDevPath, int isForce);
// Build and nano number of "/etc.defaults/VERSION": 0 or -1.
int VEMOVxrBuildNanoGet(int *pBuild, int *pNano);
// The database path of the disk under szDir (or the default folder): 0 or -1.
int VEMODiskCompatibilityDbPathBuild(const char *szDevPath, const char *szDir, char *szPath,
                                     int cbPath);
int VEMODiskCompatibilityDbPathGet(const char *szDevPath, char *szPath, int cbPath);
// The code (0 to 3) of the firmware member's interval holding the version
// text "build.nano": 0, or -1 when the member's arrays do not fit.
int VEMODiskCompatibilityIntervalGet(json_object *pFirmware, const char *szVersion, int *pCode);
// The newest revision of the model with a build number: 1 and the record
// filled, 0 when none, -1 on a load failure or without "firm_bin".
int VEMODiskCompatibilityLatestFirmwareGet(const char *szModel, const char *szDbPath,
                                           DISK_COMPAT_FIRMWARE *pFirmware);
// The parsed database when it is a JSON object (the caller puts it), or NULL.
json_object *VEMODiskCompatibilityDbLoad(const char *szPath);
// The model's member: the exact name, else the first member whose name as an
// extended case-insensitive pattern matches the model; NULL when none.
json_object *VEMODiskCompatibilityModelFind(json_object *pInfo, const char *szModel);
// A member's string cut to cbValue: 0, or -1.
int VEMOJsonObjectStringGet(json_object *pObj, const char *szKey, char *szValue, int cbValue);
// A member that is an array: 0, or -1.
int VEMOJsonObjectArrayGet(json_object *pObj, const char *szKey, json_object **ppArray);

// ---- Disk action database ----
#define VEMO_DISK_ACTION_DIR "/var/lib/diskaction/"
// Error code of a disk action database that cannot be loaded.
#define VEMO_DISK_ERR_ACTION_DB 0x2B00

// The actions, by keyword order; DISK_ACTION_NONE for any other word.
typedef int DISK_ACTION;
enum {
    DISK_ACTION_APM_255 = 0,
    DISK_ACTION_SCT_OFF = 14,
    DISK_ACTION_NONE = 23,
};

struct DISK_ACTION_ENTRY {
    char szModel[32];
    char szFirmware[32];
    char szSerial[32];
    char szAction[32];
    char szEunit[32];
    int isInternal;
    char szVersion[32];
    char szVendor[32];
    char szAdapterCard[32];
    int action;
    char szExtraInfo[32];
};

struct DISK_ACTION_DB {
    int count;
    DISK_ACTION_ENTRY *pEntries;
};

struct DISK_ACTION_LIST {
    int action;
    DISK_ACTION_LIST *next;
    char szExtraInfo[32];
};

// The actions that apply to the disk: 0 with the mask (bit n for action n)
// and a new list in match order (*ppList must be NULL), or -1.
int VEMODiskConfigDiskActionGet(const char *szDevPath, int *pMask, DISK_ACTION_LIST **ppList);
// Frees the list; the head becomes NULL.
void VEMODiskActionListFree(DISK_ACTION_LIST **ppList);
// The main and the custom database of the folder into an empty *pDb: 0, or
// -1 with the error 0x2B00.
int VEMODiskActionDbLoad(const char *szDir, DISK_ACTION_DB *pDb);
// Appends the entries the XPath expression selects in the file; an optional
// file may be missing or without entries. 0, or -1 (*pDb freed).
int VEMODiskParseEnum(const char *szPath, DISK_ACTION_DB *pDb, const char *szXPath, int isOptional);
// Frees the entries: 0, or -1 for NULL.
int VEMODiskParseEnumFree(DISK_ACTION_DB *pDb);
// The code of an exact keyword, the keyword copied to szText: 0, or -1 (code
// 23 for an unknown word).
int VEMODiskParseAction(const char *szKeyword, int *pAction, char *szText, int cbText);
// The format's "%s" filled with the lower-case host model: 0 or -1.
int VEMODiskDbModelReplaceName(const char *szFormat, char *szOut, int cbOut);
// 1 when the build lies in one of the comma-separated ranges "low-high"
// (the last may be "low-$"), else 0.
int VEMODiskBuildRangeMatch(unsigned build, const char *szRanges);
// 1 when the disk's M.2 adapter card matches the pattern (an empty pattern
// matches any disk), else 0.
int VEMODiskAdapterCardMatch(const char *szDevPath, const char *szPattern);

// The device path of the system (root) partition, cut to cbDevPath: 0, or -1
// for a NULL buffer or a zero size.
int VEMODiskSysDevicePathGet(char *szDevPath, int cbDevPath);

// Error code of a missing attribute file in the per-disk cache.
#define VEMO_DISK_ERR_NO_ATTR 0x0700

// The expansion unit holding the device path ("/dev/sdga"): its name
// ("EQ879-1") in szName and the disk's position in the unit's device list,
// or -1 (szName untouched). The plain form first asks the board whether it
// supports expansion units at all.
int VEMODiskEBoxNameGet(const char *szDevPath, char *szName, int cbName);
int VEMODiskEBoxNameGetAny(const char *szDevPath, char *szName, int cbName);

// Host location of a device ("sdga" or "/dev/sdga"): for an expansion-unit
// disk its unit's name, or "Enclosure-<slot>" when the unit cannot be found;
// any other disk leaves szHost as it is. 0, or -1 when the device cannot be
// parsed. The Any form skips the board's answer as VEMODiskEBoxNameGetAny.
int VEMODiskLocateHostGet(const char *szDevice, char *szHost, int cbHost);
int VEMODiskLocateHostGetAny(const char *szDevice, char *szHost, int cbHost);
