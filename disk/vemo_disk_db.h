// The two disk databases: the compatibility database, which tells whether a
// disk model and firmware are supported on the installed build, and the disk
// action database, which lists what the system does to particular disks
// (APM, SCT off, ...). Both match a disk by model, firmware and serial.
#pragma once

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