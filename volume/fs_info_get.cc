// File-system records of mount points: one pass over the mount table for a
// whole list, and one statfs per matched mount.
#include <mntent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/vfs.h>

#include "core/vlibc_err.h"
#include "core/vlibc_szlist.h"
#include "volume/fs_internal.h"

namespace {

// A word is compared as a whole string, so "fuse.ntfs" matches its row while a type word with
// anything appended matches none and is left to the magic.
struct TypeWord {
    const char *word;
    int type;
};

// Mount type words that decide the type before the magic; tested in order.
const TypeWord kTypeWords[] = {
    {"ext4", FS_TYPE_EXT4},
    {"fuse.glusterfs", FS_TYPE_GLUSTERFS},
    {"fuse.gvfsd-fuse", FS_TYPE_GVFS},
    {"fuse.vemoqarnvfs", FS_TYPE_QARNVFS},
    {"fuseblk.ntfs", FS_TYPE_NTFS},
    {"fuse.ntfs", FS_TYPE_NTFS},
    {"fuse.vemodedup-fused", FS_TYPE_DEDUP},
};

// Several numbers may lead to one type, and a number without a row yields FS_TYPE_UNKNOWN.
struct Magic {
    uint64_t magic;
    int type;
};

// There is no FS_TYPE_EXT4 row here, so that type can come only from the mount word. A number
// listed twice would resolve to its first row.
const Magic kMagics[] = {
    {0x4D44, FS_TYPE_FAT},       {0xEF53, FS_TYPE_EXT3},      {0x01021994, FS_TYPE_EXT3},
    {0x9123683E, FS_TYPE_BTRFS}, {0x5346544E, FS_TYPE_NTFS},  {0xFE534D42, FS_TYPE_CIFS},
    {0xFF534D42, FS_TYPE_CIFS},  {0x482B, FS_TYPE_HFSPLUS},   {0x9660, FS_TYPE_ISO9660},
    {0x15013346, FS_TYPE_UDF},   {0x24051905, FS_TYPE_UBIFS}, {0x61756673, FS_TYPE_AUFS},
    {0x6969, FS_TYPE_NFS},       {0x2011BAB0, FS_TYPE_EXFAT},
};

int TypeOfWord(const char *szWord)
{
    for (const TypeWord &w : kTypeWords) {
        if (strcmp(szWord, w.word) == 0) {
            return w.type;
        }
    }
    return FS_TYPE_UNKNOWN;
}

int TypeOfMagic(uint64_t magic)
{
    for (const Magic &m : kMagics) {
        if (m.magic == magic) {
            return m.type;
        }
    }
    return FS_TYPE_UNKNOWN;
}

int AccessOf(const char *szOpts)
{
    // Only the first two characters are tested for "ro": "ro,noatime" is read-only, while
    // "rw,errors=remount-ro" stays read-write. The word "corrupt" anywhere in the options forces
    // read-only, even after a leading "rw".
    if (strncmp(szOpts, "ro", 2) == 0 || strstr(szOpts, "corrupt")) {
        return FS_ACCESS_RO;
    }
    return FS_ACCESS_RW;
}

// The slot that takes a mount line: the first empty one, from `start` on
// and round, whose list item equals the mount point; -1 when none does.
int SlotFind(const VLIBSzList *pList, FS_INFO **rgp, int count, int start, const char *szDir)
{
    // With count 4 and start 2 the slots are tried as 2, 3, 0, 1, so each slot is looked at once
    // at most.
    for (int k = 0; k < count; k++) {
        int i = (start + k) % count;
        // A filled slot is never overwritten. For a path listed once, the first mount line that
        // yields a record wins; a path listed twice lets a second line for that mount point fill
        // the second slot.
        if (rgp[i]) {
            continue;
        }
        const char *szItem = VLIBCSzListGet(pList, i);
        if (szItem && strcmp(szItem, szDir) == 0) {
            return i;
        }
    }
    return -1;
}

// A filled record for the mount line, NULL when its statfs fails or its
// kind is unknown; *pNoMem is set when the record cannot be allocated.
FS_INFO *RecordMake(const char *szItem, const mntent *pEnt, bool *pNoMem)
{
    // Zeroed memory keeps the fields that are not assigned below at a defined value.
    FS_INFO *pInfo = static_cast<FS_INFO *>(calloc(1, sizeof(FS_INFO)));
    if (!pInfo) {
        VLIBC_LOG(LOG_ERR, "Failed to calloc for %s", szItem);
        VLIBC_ERR_SET(VLIBC_ERR_MEMORY);
        *pNoMem = true;
        return nullptr;
    }
    snprintf(pInfo->szMountPoint, sizeof(pInfo->szMountPoint), "%s", szItem);
    snprintf(pInfo->szDevice, sizeof(pInfo->szDevice), "%s", pEnt->mnt_fsname);
    pInfo->access = AccessOf(pEnt->mnt_opts);
    int type = TypeOfWord(pEnt->mnt_type);

    struct statfs st;
    // Sizes come from the mounted file system, not from the table line, so a mount that cannot be
    // queried gives no record and its slot stays empty.
    if (statfs(szItem, &st) != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to statfs %s", szItem);
        free(pInfo);
        return nullptr;
    }
    // The cast widens the block size before the multiplication: 4096 * 2000000 is 8192000000,
    // which no longer fits in 32 bits. f_bavail leaves out the blocks reserved for privileged
    // users.
    pInfo->ullAvailBytes = static_cast<uint64_t>(st.f_bsize) * st.f_bavail;
    pInfo->ullTotalBytes = static_cast<uint64_t>(st.f_bsize) * st.f_blocks;
    pInfo->ullFreeInodes = st.f_ffree;
    pInfo->ullTotalInodes = st.f_files;
    // The magic is consulted only when no type word matched, so a matching word has the last say.
    if (type == FS_TYPE_UNKNOWN) {
        type = TypeOfMagic(static_cast<uint64_t>(st.f_type));
    }
    if (type == FS_TYPE_UNKNOWN) {
        free(pInfo);
        return nullptr;
    }
    pInfo->type = type;
    return pInfo;
}

void RecordsFree(FS_INFO **rgp, int count)
{
    // Empty slots are NULL, which free() accepts, so a partly filled array can be passed in.
    for (int i = 0; i < count; i++) {
        VEMOFSInfoFree(rgp[i]);
    }
    free(rgp);
}

} // namespace

// On success the array runs parallel to pList, with NULL where an item has no usable mount, and
// the return value counts the filled slots. The caller releases each record with VEMOFSInfoFree
// and the array itself with free(). An empty list gives 0 and a NULL array.
int VEMOIFSInfoGetAll(const char *szTable, const VLIBSzList *pList, FS_INFO ***prgpFSInfo)
{
    if (!pList || !prgpFSInfo) {
        VLIBC_LOG(LOG_ERR, "null input found in FSInfoGetAll()");
        if (prgpFSInfo) {
            *prgpFSInfo = nullptr;
        }
        return -1;
    }
    *prgpFSInfo = nullptr;
    FILE *fp = setmntent(szTable, "r");
    if (!fp) {
        VLIBC_LOG(LOG_ERR, "Failed to open /proc/mounts, errno=%m");
        return -1;
    }
    const int count = pList->nItem;
    if (count <= 0) {
        endmntent(fp);
        return 0;
    }
    FS_INFO **rgp = static_cast<FS_INFO **>(calloc(count, sizeof(FS_INFO *)));
    if (!rgp) {
        VLIBC_LOG(LOG_ERR, "Failed to calloc for FS_INFO pointer array");
        VLIBC_ERR_SET(VLIBC_ERR_MEMORY);
        endmntent(fp);
        return -1;
    }

    int filled = 0;
    int start = 0;
    bool noMem = false;
    mntent ent;
    char buf[4096];
    // The strings in ent point into buf and last only until the next call, which is why RecordMake
    // copies what it keeps. Testing noMem first stops the loop before another line is read.
    while (!noMem && getmntent_r(fp, &ent, buf, sizeof(buf))) {
        // Skipped before the slot search, so an aufs line cannot take the slot of another mount on
        // the same directory.
        if (strcmp(ent.mnt_type, "aufs") == 0) {
            continue;
        }
        int slot = SlotFind(pList, rgp, count, start, ent.mnt_dir);
        if (slot < 0) {
            continue;
        }
        // The next search begins here, so a list in the same order as the mount table finds each
        // match within a step or two.
        start = slot;
        rgp[slot] = RecordMake(VLIBCSzListGet(pList, slot), &ent, &noMem);
        if (rgp[slot]) {
            filled++;
        }
    }
    endmntent(fp);
    // Running out of memory discards the whole result, whereas a failed statfs costs just its own
    // record.
    if (noMem) {
        RecordsFree(rgp, count);
        return -1;
    }
    *prgpFSInfo = rgp;
    return filled;
}

int FSInfoGetAll(const VLIBSzList *pList, FS_INFO ***prgpFSInfo)
{
    return VEMOIFSInfoGetAll(VEMO_FS_MOUNT_TABLE, pList, prgpFSInfo);
}

// Returns 1 with a record, 0 when szPath has no usable mount, and -1 on failure. The path must
// equal the mount point exactly: "/mnt/a/" does not match "/mnt/a".
int VEMOFSInfoGet(const char *szPath, FS_INFO **ppFSInfo)
{
    if (!szPath || !ppFSInfo) {
        VLIBC_LOG(LOG_ERR, "bad parameter");
        return -1;
    }
    *ppFSInfo = nullptr;
    VLIBSzList *pList = VLIBCSzListAlloc(1024);
    if (!pList) {
        return -1;
    }
    if (VLIBCSzListPush(&pList, szPath) < 0) {
        VLIBCSzListFree(pList);
        return -1;
    }
    FS_INFO **rgp = nullptr;
    int ret = FSInfoGetAll(pList, &rgp);
    if (rgp) {
        *ppFSInfo = rgp[0];
        // Only the one-element array is released; the record, possibly NULL, now belongs to the
        // caller.
        free(rgp);
    }
    VLIBCSzListFree(pList);
    return ret;
}

// The strings are arrays inside the record, so a single free releases all of it.
void VEMOFSInfoFree(FS_INFO *pFSInfo) { free(pFSInfo); }
