// Disks of the appliance: where each disk sits (index, container,
// expansion-unit slot, partition, PCI slot), its name routines, the driver
// probes of its SCSI host, its identity record, the device-mapper members
// behind a device, the per-disk attribute cache of the storage daemon, the
// enumeration and its cache, the temperature and SCT support, the status
// debug overrides, where the system partition lives, and the expansion unit
// and host location of a disk. The records themselves are in
// disk/vemo_disk_types.h, the two disk databases in disk/vemo_disk_db.h.
#pragma once
#include <stdio.h>

#include "core/vlibc_szlist.h"
#include "disk/vemo_disk_types.h"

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
// 1 when the disk's SCSI host is driven by the Marvell SoC SATA driver
// ("mvSata"), respectively the Marvell 14xx driver ("mv14xx"); 0 when not;
// -1 for NULL or when no host file is found.
int VEMODiskIsMvSocDriver(const char *szDevPath);
int VEMODiskIsMv1475Driver(const char *szDevPath);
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
// 1 when the disk's serial is shown masked, else 0.
int VEMODiskIsMaskSerial(const char *szDevPath);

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

// ---- Temperature and SCT ----
#define VEMO_SG_RAW_TOOL "/usr/vemo/bin/sg_raw"
#define VEMO_SG_SAT_IDENTIFY_TOOL "/usr/vemo/bin/sg_sat_identify"

// Degrees Celsius, 0 for a value above 200, or -1.
int VEMODiskTemperatureGet(const char *szDevPath);
// The SCT status temperature (0 to 100) or -1.
int VEMODiskSctTemperatureGet(const char *szDevPath);
// The cached SCT support value of a "/dev/" path, or 0.
int VEMODiskSctCmdSupportGet(const char *szDevPath);
// 1 when the disk reports SCT support, else 0.
int VEMODiskSctCmdSupportProbe(const char *szDevPath);
// 1 when the disk action database switches SCT off for the disk, else 0.
int VEMODiskIsSctOff(const char *szDevPath);
// The cached temperature of a kernel name, or -1.
int VEMODiskTemperatureCacheGet(const char *szName);
// The byte at offset 200 of a hex dump of the SCT status, read line by line
// from the tool's output: 0 to 255, or -1 without such a line.
int VEMOSmartSctDumpByte200(FILE *fp);
// Word 206 of the identify word dump after its marker line: 0 to 65535, or
// -1 without one.
int VEMOSmartIdentifyDumpWord206(FILE *fp);

// ---- Disk status debug overrides ----
#define VEMO_DISK_STATUS_DEBUG_FILE "/tmp/.disk_status_debug"

// One SMART row of an override; the text fields are heap strings or NULL.
struct DISK_SMART_INFO {
    char *szField1;
    char *szField2;
    char *szField3;
    char *szField4;
    char *szField5;
    char *szField6;
    int reserved;
    DISK_SMART_INFO *next;
};

// Each getter: 1 when an override applies (result stored), 0 when none
// applies, -1 on error.
int VEMODiskStatusDebugGet(const char *szDevPath, const char *szKey, char *szValue);
int VEMODiskStatusDebugSmartInfoGet(const char *szDevPath, DISK_SMART_INFO **ppList);
int VEMODiskStatusDebugSmartTestGet(const char *szDevPath, int *pResult);
int VEMODiskStatusDebugAdvCodeGet(const char *szDevPath, char *szCode, int cbCode);
int VEMODiskStatusDebugUncGet(const char *szDevPath, int *pValue);
int VEMODiskStatusDebugLifeGet(const char *szDevPath, int *pValue);
int VEMODiskStatusDebugTempGet(const char *szDevPath, int *pValue);
// The rows of a "smart_info" value into a new list: 1, or -1 when memory
// runs out (nothing is left allocated).
int VEMODiskSmartInfoListParse(const char *szValue, DISK_SMART_INFO **ppList);
void VEMODiskSmartInfoListFree(DISK_SMART_INFO *pList);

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
