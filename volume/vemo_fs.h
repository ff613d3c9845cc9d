// Mounted file systems: one record per mount point from the kernel's mount
// table and statfs, free space of any path, the mount points that pass a
// filter, and "mkdir -p" with mode and owner.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include "core/vlibc_szlist.h"

// File-system kinds of FS_INFO.type. The mount type word decides first
// (ext4, FUSE and NTFS words), then the statfs magic.
enum {
    FS_TYPE_UNKNOWN = -1, // used by other modules for a record without a type
    FS_TYPE_FAT = 0,
    FS_TYPE_EXT3 = 1, // ext2/ext3, and tmpfs
    FS_TYPE_EXT4 = 2,
    FS_TYPE_BTRFS = 3,
    FS_TYPE_NTFS = 5,
    FS_TYPE_CIFS = 6,
    FS_TYPE_HFSPLUS = 7,
    FS_TYPE_ISO9660 = 8,
    FS_TYPE_UDF = 9,
    FS_TYPE_GLUSTERFS = 10,
    FS_TYPE_UBIFS = 11,
    FS_TYPE_GVFS = 12,
    FS_TYPE_AUFS = 13,
    FS_TYPE_NFS = 14,
    FS_TYPE_EXFAT = 18,
    FS_TYPE_QARNVFS = 20,
    FS_TYPE_DEDUP = 22,
};

// Error codes of VEMOFSMkdirP beside those of the core library.
enum {
    VEMO_FS_ERR_EXIST = 0x0800,  // the path exists and is no directory
    VEMO_FS_ERR_NOTDIR = 0xA100, // an inner component is no directory
    VEMO_FS_ERR_MKDIR = 0x3C00,  // mkdir failed
};

// FS_INFO.access
enum {
    FS_ACCESS_RW = 1,
    FS_ACCESS_RO = 2, // options begin with "ro", or contain "corrupt"
};

// One mounted file system; heap record owned by the caller, freed with
// VEMOFSInfoFree.
typedef struct _tag_FS_INFO {
    char szMountPoint[256];  // as the caller named it
    char szDevice[256];      // the mount's source
    uint64_t ullAvailBytes;  // f_bsize * f_bavail
    uint64_t ullTotalBytes;  // f_bsize * f_blocks
    int access;              // FS_ACCESS_RW or FS_ACCESS_RO
    int type;                // FS_TYPE_*
    uint64_t ullFreeInodes;  // f_ffree
    uint64_t ullTotalInodes; // f_files
} FS_INFO;

// VEMOFSPathEnum filter flags; 0 keeps every mount.
enum {
    FS_PATH_FILTER_RW = 0x1,
    FS_PATH_FILTER_RO = 0x2,
};

typedef struct _tag_FS_PATH_FILTER {
    const char *szPrefix; // mount point must begin with it; NULL for none
    unsigned int flags;   // FS_PATH_FILTER_*
} FS_PATH_FILTER;

// One record per item of pList, in list order, through *prgpFSInfo (a new
// array; NULL in a slot that is not mounted or of no known kind). The count
// of records, or -1 with *prgpFSInfo NULL. Free each record with
// VEMOFSInfoFree, then the array with free.
int FSInfoGetAll(const VLIBSzList *pList, FS_INFO ***prgpFSInfo);
// The record of one mount point: 1 made, 0 no mount point of a known kind
// (*ppFSInfo NULL), -1 on error.
int VEMOFSInfoGet(const char *szPath, FS_INFO **ppFSInfo);
void VEMOFSInfoFree(FS_INFO *pFSInfo);
// Free bytes of the file system holding szPath; 0 when statfs fails.
uint64_t VEMOFSGetFSAvailSize(const char *szPath);
// Pushes every mount point that passes pFilter (NULL: all) onto *ppList,
// which must exist: 0 or -1.
int VEMOFSPathEnum(const FS_PATH_FILTER *pFilter, VLIBSzList **ppList);
// Creates every missing directory of szPath. *pszEnd (when given) points
// into szPath at the end of the last component handled (the failing one on
// failure). replace: a non-directory in the way is unlinked. uid/gid: owner
// of new directories, (uid_t)-1 and (gid_t)-1 for unchanged. mode: bits of
// new directories, -1 for 0777 under the umask. 0 or -1.
int VEMOFSMkdirP(const char *szPath, char **pszEnd, int replace, uid_t uid, gid_t gid, int mode);
