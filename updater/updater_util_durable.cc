// Durable file writes on the boot and the factory partitions: ext2 without a
// journal (or vfat). A flush of such a file system (syncfs) writes its dirty
// blocks in any order, and a power cut may keep any part of them; the check
// before the next mount (e2fsck -p) then repairs the partition only when
// every part of what one flush wrote takes it to the state before or after
// the flush. So each flush here holds one change that is safe so:
//  - a new file is created empty (an unattached empty inode is cleared),
//    then filled and fsynced (data, indirect blocks, inode, in that order)
//    before its allocation is flushed;
//  - no rename or unlink frees an inode that holds blocks: the file a rename
//    replaces has a second name first, and a file is emptied in a flush of
//    its own before its last name goes.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/vlibc_err.h"
#include "core/vlibc_proc.h"
#include "updater/updater_util.h"

namespace {

int Flush(const char *szFsDir) { return UPDTFsSync(szFsDir); }

// The file's inode number and links, never through a link: 1, 0 when
// nothing is at the name, -1 on another error.
int Stat(const char *szPath, struct stat *pSt)
{
    if (lstat(szPath, pSt) == 0) {
        return 1;
    }
    return errno == ENOENT ? 0 : -1;
}

bool SameFile(const char *szA, const char *szB)
{
    struct stat stA, stB;
    return Stat(szA, &stA) == 1 && Stat(szB, &stB) == 1 && stA.st_dev == stB.st_dev &&
           stA.st_ino == stB.st_ino;
}

// A file system without hard links (vfat).
bool NoLinks(int err) { return err == EPERM || err == EOPNOTSUPP; }

int Fail(const char *szWhat, const char *szPath)
{
    VLIBC_LOG(LOG_ERR, "fail to %s %s [%m]", szWhat, szPath);
    return -1;
}

// Writes zeros over the file's bytes, on the disk before it is truncated.
// The blocks that the truncation frees are the first that the next file
// takes, and the kernel may write that file's inode before one of its new
// indirect blocks (a sync of every file system by any process does, while
// the file is written): the block then holds what it held when it was
// freed, which zeros make a hole, and the check repairs the rest. A file
// with holes is passed over: filling them would allocate blocks.
int ZeroFill(int fd, const struct stat &st)
{
    if (st.st_blocks * 512 < st.st_size) {
        return 0;
    }
    static const char rgZeros[65536] = {};
    for (off_t at = 0; at < st.st_size;) {
        size_t cb = static_cast<size_t>(std::min<off_t>(sizeof(rgZeros), st.st_size - at));
        ssize_t n = pwrite(fd, rgZeros, cb, at);
        if (n <= 0) {
            return -1;
        }
        at += n;
    }
    return fdatasync(fd);
}

} // namespace

int UPDTDurableCreate(const char *szPath, const char *szFsDir, mode_t mode)
{
    // A leftover goes first (emptied in a flush of its own unless another
    // name keeps its inode, then unlinked): the file is always a new inode,
    // with the mode asked for and no descriptor that another process opened
    // on the leftover.
    if (UPDTDurableRemove(szPath, szFsDir) != 0) {
        return -1;
    }
    int fd = open(szPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) {
        return Fail("create", szPath);
    }
    struct stat st;
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (close(fd) != 0 || !regular) {
        return Fail("create", szPath);
    }
    return Flush(szFsDir);
}

int UPDTDurableWritten(const char *szPath, const char *szFsDir)
{
    if (UPDTFileSync(szPath) != 0) {
        return Fail("flush", szPath);
    }
    return Flush(szFsDir);
}

int UPDTDurableEmpty(const char *szPath, const char *szFsDir)
{
    struct stat st;
    int found = Stat(szPath, &st);
    if (found <= 0) {
        return found == 0 ? 0 : Fail("empty", szPath);
    }
    // Only the last name of a regular file that holds blocks: another name
    // keeps the inode when this one goes.
    if (!S_ISREG(st.st_mode) || st.st_nlink > 1 || st.st_blocks == 0) {
        return 0;
    }
    int fd = open(szPath, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return Fail("empty", szPath);
    }
    int rc = 0;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) {
        rc = ZeroFill(fd, st) != 0 || ftruncate(fd, 0) != 0 ? -1 : 0;
    }
    if (close(fd) != 0 || rc != 0) {
        return Fail("empty", szPath);
    }
    return Flush(szFsDir);
}

int UPDTDurableRemove(const char *szPath, const char *szFsDir)
{
    if (UPDTDurableEmpty(szPath, szFsDir) != 0) {
        return -1;
    }
    if (unlink(szPath) != 0) {
        return errno == ENOENT ? 0 : Fail("remove", szPath);
    }
    return Flush(szFsDir);
}

int UPDTDurableLink(const char *szPath, const char *szLink, const char *szFsDir)
{
    if (link(szPath, szLink) != 0) {
        return NoLinks(errno) ? 1 : Fail("link", szLink);
    }
    return Flush(szFsDir) == 0 ? 0 : -1;
}

int UPDTDurableRename(const char *szFrom, const char *szTo, const char *szFsDir)
{
    if (rename(szFrom, szTo) != 0) {
        return Fail("rename", szFrom);
    }
    return Flush(szFsDir);
}

namespace {

// Moves a file that would lose its last name to the rename (the kept file
// is another one: the file there was written by a run that did not end) to
// the new name, which is then emptied in a flush of its own. szNew is empty
// already. 1 moved, 0 nothing to move, -1.
int MoveAside(const UPDT_DURABLE_FILE *pFile, const char *szFsDir)
{
    struct stat st;
    if (Stat(pFile->szPath, &st) != 1 || st.st_nlink > 1 || !UPDTExists(pFile->szOld)) {
        return 0;
    }
    return UPDTDurableRename(pFile->szPath, pFile->szNew, szFsDir) == 0 ? 1 : -1;
}

// Keeps a copy under szOld on a file system without links (vfat): written
// under a name of its own and renamed when it is whole.
int KeepCopy(const UPDT_DURABLE_FILE *pFile, const char *szFsDir)
{
    char szTmp[512];
    int cb = snprintf(szTmp, sizeof(szTmp), "%s.tmp", pFile->szOld);
    if (cb < 0 || static_cast<size_t>(cb) >= sizeof(szTmp)) {
        return -1;
    }
    if (VLIBCExecl("/bin/cp", VLIBC_PROC_KEEP_DIR, "-af", pFile->szPath, szTmp, NULL) != 0 ||
        Flush(szFsDir) != 0 || UPDTDurableRename(szTmp, pFile->szOld, szFsDir) != 0) {
        unlink(szTmp);
        return Fail("keep", pFile->szPath);
    }
    return 0;
}

// Gives the file a second name, szOld, before the rename replaces it. A
// kept file that is there already stays: it is what booted before.
int SecondName(const UPDT_DURABLE_FILE *pFile, int flags, const char *szFsDir)
{
    const bool keep = (flags & UPDT_DURABLE_KEEP_OLD) != 0;
    if (!UPDTExists(pFile->szPath) || (keep && UPDTExists(pFile->szOld))) {
        return 0;
    }
    if (!keep && UPDTDurableRemove(pFile->szOld, szFsDir) != 0) {
        return -1;
    }
    int rc = UPDTDurableLink(pFile->szPath, pFile->szOld, szFsDir);
    if (rc == 1 && keep) {
        return KeepCopy(pFile, szFsDir);
    }
    return rc < 0 ? -1 : 0;
}

// Makes room for the new version once szNew is there (its folder's entry
// made): where it does not fit beside the file, the file goes first, but
// only when the new version then fits in its place, and the version to
// keep only once it is kept aside. It is renamed over the empty szNew and
// emptied there: a power cut leaves it whole at its name or gone, never an
// empty file there that a later run would keep. *pRemoved is set once it
// left its name. 0, UPDT_DURABLE_NO_ROOM, or -1.
int RoomMake(const UPDT_DURABLE_FILE *pFile, const char *szFsDir, const UPDT_DURABLE_ROOM *pRoom,
             int flags, mode_t mode, bool *pRemoved)
{
    int fits = UPDTDurableFits(szFsDir, pRoom->cbNew, NULL);
    if (fits != 0) {
        return fits < 0 ? -1 : 0;
    }
    fits = UPDTDurableFits(szFsDir, pRoom->cbNew, pFile->szPath);
    if (fits <= 0) {
        VLIBC_LOG(LOG_ERR, "no room for %s: it fits neither beside %s nor in its place",
                  pFile->szNew, pFile->szPath);
        return fits < 0 ? -1 : UPDT_DURABLE_NO_ROOM;
    }
    // With the kept file there, the file at the name is a later version.
    const bool keep = (flags & UPDT_DURABLE_KEEP_OLD) != 0;
    if (keep ? !UPDTExists(pFile->szOld) : pRoom->pfnKeepAside != NULL) {
        if (pRoom->pfnKeepAside == NULL) {
            VLIBC_LOG(LOG_ERR, "no room for %s beside %s, which is kept", pFile->szNew,
                      pFile->szPath);
            return UPDT_DURABLE_NO_ROOM;
        }
        if (pRoom->pfnKeepAside(pFile, pRoom->pCtxKeep) != 0) {
            return Fail("keep aside", pFile->szPath);
        }
    }
    VLIBC_LOG(LOG_ERR, "no room for %s beside %s: %s is removed first", pFile->szNew, pFile->szPath,
              pFile->szPath);
    if (UPDTDurableRename(pFile->szPath, pFile->szNew, szFsDir) != 0) {
        return -1;
    }
    *pRemoved = true;
    return UPDTDurableCreate(pFile->szNew, szFsDir, mode);
}

// Steps a to d of UPDTDurableReplace: 0, the writer's failure, or -1.
int ReplaceSteps(const UPDT_DURABLE_FILE *pFile, const char *szFsDir,
                 const UPDT_DURABLE_ROOM *pRoom, int (*pfnWrite)(const char *szNew, void *pCtx),
                 void *pCtx, int flags, bool *pRemoved)
{
    const mode_t mode = (flags & UPDT_DURABLE_PRIVATE) != 0 ? 0600 : 0644;
    if (UPDTDurableCreate(pFile->szNew, szFsDir, mode) != 0) {
        return -1;
    }
    if ((flags & UPDT_DURABLE_KEEP_OLD) != 0) {
        int moved = MoveAside(pFile, szFsDir);
        if (moved < 0 || (moved == 1 && UPDTDurableCreate(pFile->szNew, szFsDir, mode) != 0)) {
            return -1;
        }
    }
    if (pRoom != NULL) {
        int room = RoomMake(pFile, szFsDir, pRoom, flags, mode, pRemoved);
        if (room != 0) {
            return room;
        }
    }
    int status = pfnWrite(pFile->szNew, pCtx);
    if (status != 0) {
        return status;
    }
    if (UPDTDurableWritten(pFile->szNew, szFsDir) != 0 || SecondName(pFile, flags, szFsDir) != 0 ||
        UPDTDurableRename(pFile->szNew, pFile->szPath, szFsDir) != 0) {
        return -1;
    }
    return 0;
}

} // namespace

int UPDTDurableReplace(const UPDT_DURABLE_FILE *pFile, const char *szFsDir,
                       int (*pfnWrite)(const char *szNew, void *pCtx), void *pCtx, int flags)
{
    return UPDTDurableReplaceSized(pFile, szFsDir, NULL, pfnWrite, pCtx, flags);
}

int UPDTDurableReplaceSized(const UPDT_DURABLE_FILE *pFile, const char *szFsDir,
                            const UPDT_DURABLE_ROOM *pRoom,
                            int (*pfnWrite)(const char *szNew, void *pCtx), void *pCtx, int flags)
{
    bool removed = false;
    int status = ReplaceSteps(pFile, szFsDir, pRoom, pfnWrite, pCtx, flags, &removed);
    if (status != 0) {
        // A part-written new file takes no room until the next replacement.
        UPDTDurableRemove(pFile->szNew, szFsDir);
        // The file went for room: its copy goes back at once, so that the
        // partition holds it whole again while the failure is handed on.
        if (removed && pRoom->pfnPutBack != NULL) {
            pRoom->pfnPutBack(pFile, pRoom->pCtxKeep);
        }
        return status;
    }
    // The earlier version's second name goes as a drop does: emptied under
    // its own name, a power cut would leave an empty file that the next
    // run keeps as the earlier version.
    if ((flags & UPDT_DURABLE_KEEP_OLD) == 0 && UPDTDurableDrop(pFile, szFsDir) != 0) {
        return -1;
    }
    return 0;
}

int UPDTDurableRestore(const UPDT_DURABLE_FILE *pFile, const char *szFsDir)
{
    if (!UPDTExists(pFile->szOld)) {
        return 0;
    }
    if (SameFile(pFile->szOld, pFile->szPath)) {
        // The kept file never left: its second name goes, and frees nothing.
        return unlink(pFile->szOld) != 0 ? Fail("remove", pFile->szOld) : Flush(szFsDir);
    }
    int linked = 1;
    if (UPDTExists(pFile->szPath)) {
        if (UPDTDurableRemove(pFile->szNew, szFsDir) != 0) {
            return -1;
        }
        linked = UPDTDurableLink(pFile->szPath, pFile->szNew, szFsDir);
        if (linked < 0) {
            return -1;
        }
    }
    if (UPDTDurableRename(pFile->szOld, pFile->szPath, szFsDir) != 0) {
        return -1;
    }
    return linked == 0 ? UPDTDurableRemove(pFile->szNew, szFsDir) : 0;
}

int UPDTDurableDrop(const UPDT_DURABLE_FILE *pFile, const char *szFsDir)
{
    // A leftover under the new name goes first: a drop cut short after its
    // rename left the kept file there, which no later drop would find.
    if (UPDTDurableRemove(pFile->szNew, szFsDir) != 0) {
        return -1;
    }
    if (!UPDTExists(pFile->szOld)) {
        return 0;
    }
    // Emptied under its own name, a power cut would leave an empty file
    // that the next rollback takes for the kept one. Under the new name it
    // is only a leftover, emptied by the next write of the file.
    if (UPDTDurableRename(pFile->szOld, pFile->szNew, szFsDir) != 0) {
        return -1;
    }
    return UPDTDurableRemove(pFile->szNew, szFsDir);
}
