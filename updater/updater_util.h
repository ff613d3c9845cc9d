// The updater's boundary files (progress file, message file, update log) and
// its small command routines.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include "updater/updater_paths.h"

// Joins "szDir/szName" into szOut (cbOut bytes). False when it does not fit
// (szOut then holds the cut path).
bool UPDTPathJoin(char *szOut, size_t cbOut, const char *szDir, const char *szName);

// Cuts the program's folder out of a program path (the first word of the
// command line): the text before its last '/' ("" for a program in "/") into
// szDir. 1 when cut, 0 when the path has no '/' (szDir untouched), -1 when the
// folder does not fit in cbDir (szDir untouched).
int UPDTProgramDirCut(const char *szPath, char *szDir, size_t cbDir);

// True when something, even a dangling symbolic link, is at szPath.
bool UPDTExists(const char *szPath);

// An upgrade volume as "-v" and "-r" may name it: an absolute volume path
// that fits the setting's buffer.
bool UPDTVolumeArgValid(const char *szVolume);
// True when a file system is mounted at szVolume itself.
bool UPDTVolumeMounted(const char *szVolume);

// Writes `szText` at the start of the file (never truncated) under an
// exclusive lock; with `fWait` set a held lock is retried 20 more times.
// Only a trusted file is written (VLIBCFileTmpOpen). 0 written; -1 the file cannot be
// opened or created; -2 the lock was not taken; -3 the write failed.
int UPDTFileWriteLocked(const char *szPath, const char *szText, int fWait);

// Writes the progress record "%c:%d:      " (value clamped above at 100) to
// the progress file. Returns the UPDTFileWriteLocked result.
int UPDTProgressSet(char chStage, int value);

// Writes `key="value"` over the start of the message file.
int UPDTMessageSet(const char *szKey, const char *szValue);

// Sets the user-facing reason "extramsg" of the message file (a failure is
// logged).
void UPDTMessageExtraSet(const char *szText);

// Appends one time-stamped line to the update log; NULL writes nothing.
void UPDTLogAppend(const char *szText);

// The result of a child's wait status: its exit status, 128 plus the signal
// number for a child ended by a signal, and `notStarted` for -1 (a child that
// could not be started or waited for).
int UPDTWaitResult(int status, int notStarted);

// Runs a command line through the shell. 0 when it exited with status 0; -1
// for NULL, a shell that did not start, a non-zero status or a signal.
int UPDTExecute(const char *szCmd);

// Runs a command line through the shell and returns its exit status; a
// command ended by a signal gives 128 plus the signal number, a shell that
// did not start -1. Logs nothing.
int UPDTShellStatus(const char *szCmd);

// Unmounts a mount point ("-R" in the installed system, "-f" in the installer
// ramdisk). Returns the command's exit status (0 success).
int UPDTUmount(const char *szMountPoint);

// Mounts the system partition device at "/tmpRoot". 0 mounted or already
// mounted there; otherwise the failing command's non-zero exit status.
int UPDTMountRootPartition(const char *szDevPath);

// Flushes the file system that holds "/" (UPDTFsSync). 0 or -1.
int UPDTSyncRootFs();

// Runs "/bin/sync"; with `fDump` set the system status dump runs before and
// after it. 0 or the first negative result.
int VEMOSyncCmd(int fDump);

// Flushes a file or a folder (never through a link) to its disk. 0 or -1.
int UPDTFileSync(const char *szPath);

// Flushes the whole file system that holds szPath (data, folders, the
// allocation maps), so that a write error of any of its files is seen.
// 0, or -1 logged.
int UPDTFsSync(const char *szPath);
// Takes, before a stage writes, a write error of that file system that no
// flush has seen yet (the kernel reports it once, to the first syncfs of a
// new descriptor): one flush whose failure is only logged, so that the
// stage's own UPDTFsSync counts only the stage's writes.
void UPDTFsSyncBefore(const char *szPath);

// Durable writes on a file system without a journal (the boot and the
// factory partitions). szFsDir names the mount point whose whole file system
// each step flushes (UPDTFsSync); every function returns 0, or -1 logged.
//
// Creates szPath as a new empty file with `mode`, a leftover there removed
// first (UPDTDurableRemove), then flushes.
int UPDTDurableCreate(const char *szPath, const char *szFsDir, mode_t mode);
// Flushes a written file (fsync: its data, indirect blocks and inode, in
// that order), then the whole file system.
int UPDTDurableWritten(const char *szPath, const char *szFsDir);
// Writes zeros over the last name of a file that holds blocks, truncates it
// to 0 bytes and flushes, so that its removal frees an empty inode only and
// the blocks it frees hold zeros. Nothing there, or another name left for
// the inode: nothing to do.
int UPDTDurableEmpty(const char *szPath, const char *szFsDir);
// UPDTDurableEmpty, then unlink and flush. A name that is not there is 0.
int UPDTDurableRemove(const char *szPath, const char *szFsDir);
// Links szPath to szLink and flushes. 1 (nothing done) on a file system
// without links.
int UPDTDurableLink(const char *szPath, const char *szLink, const char *szFsDir);
// Renames and flushes.
int UPDTDurableRename(const char *szFrom, const char *szTo, const char *szFsDir);
// 1 when cb bytes written into a file that is there (its folder's entry
// made, its blocks none) fit in the free room of szFsDir's file system,
// with the blocks of szFreed (the last name of a file, or NULL) counted
// free; 0 when they do not; -1 logged. On ext2 the count is exact: the
// data blocks and the indirect blocks that map them; elsewhere it errs on
// the side of no room.
int UPDTDurableFits(const char *szFsDir, off_t cb, const char *szFreed);

// The bytes of a copy's source as it lies, never through a link: -1 for
// anything but a regular file (whose copy then answers for itself).
off_t UPDTSourceSize(const char *szSrc);

// One file of a set that is written onto a partition: its path there
// (the version there, if any, goes) and its new version's bytes, -1 when
// it is only removed (or its source is no regular file: no room either). szKept, when not NULL, is the name under which the
// version there stays while the new one is written beside it
// (UPDT_DURABLE_KEEP_OLD), where one is not kept there already.
struct UPDT_ROOM_FILE {
    const char *szPath;
    off_t cbNew;
    const char *szKept;
};
// Orders the set so that each file fits, in its turn, in the free room
// with its old version's blocks (and a stopped write's NAME.new beside it)
// counted free: in the given order where that fits, else the first cFirst
// files in their order, then those that free room first, the last cLast
// files kept in their places at the end. Blocks are kept for the growth
// of each folder whose room does not take the new entries (two on ext2,
// one elsewhere). 1 with rgOrder (count indices) filled, 0 when no order
// fits (logged), -1 logged.
int UPDTRoomPlan(const char *szFsDir, const UPDT_ROOM_FILE *rgFiles, int count, int cFirst,
                 int cLast, int *rgOrder);

// A file replaced durably: written as szNew beside it, its old version
// named szOld while the new one is renamed over it.
struct UPDT_DURABLE_FILE {
    const char *szPath;
    const char *szNew;
    const char *szOld;
};
// The UPDT_DURABLE_FILE of a path given as a string literal: "PATH.new"
// and "PATH.old" beside it.
#define UPDT_DURABLE_FILE_AT(path)                                                                 \
    {                                                                                              \
        .szPath = path, .szNew = path ".new", .szOld = path ".old"                                 \
    }
// szOld is the kept file: one that is there already stays (it is the
// version to restore), and it is not removed after the rename. On a file
// system without links the kept file is a copy.
#define UPDT_DURABLE_KEEP_OLD 1
// szNew is created with no access for other users (0600), so that none
// opens it before the writer has set its owner and mode; without the flag
// it is created 0644.
#define UPDT_DURABLE_PRIVATE 2
// Replaces the file: szNew created empty; pfnWrite (its result: 0, or a
// failure passed back as it is) writes the content into szNew; szNew
// flushed; the file linked to szOld; szNew renamed over it; szOld removed
// (UPDTDurableRemove) unless kept. Each step is flushed before the next,
// so that a power cut at any write leaves the old or the new file, and
// the check before the next mount repairs the rest. A failed step removes
// szNew (UPDTDurableRemove).
int UPDTDurableReplace(const UPDT_DURABLE_FILE *pFile, const char *szFsDir,
                       int (*pfnWrite)(const char *szNew, void *pCtx), void *pCtx, int flags);
// The answer of UPDTDurableReplaceSized when the new version fits neither
// beside the file nor in its place: nothing was removed.
#define UPDT_DURABLE_NO_ROOM (-2)
// The new version's size, for UPDTDurableReplaceSized, and with
// UPDT_DURABLE_KEEP_OLD where the version to keep goes when it must leave
// the partition for room.
struct UPDT_DURABLE_ROOM {
    off_t cbNew;
    // Keeps the file at pFile->szPath elsewhere (0, or -1); one kept there
    // already stays. NULL: the kept version never leaves, and a file
    // written without UPDT_DURABLE_KEEP_OLD goes with no copy.
    int (*pfnKeepAside)(const UPDT_DURABLE_FILE *pFile, void *pCtx);
    void *pCtxKeep;
    // Writes the copy kept aside back in place of the file when the new
    // version's write fails after the file went for room (0, or -1); the
    // copy stays where it is. NULL: nothing is written back.
    int (*pfnPutBack)(const UPDT_DURABLE_FILE *pFile, void *pCtx);
};
// UPDTDurableReplace where the new version may not fit beside the file:
// once szNew is made, when pRoom->cbNew does not fit in the free room, the
// file goes first, kept aside first (pfnKeepAside) where it is the version
// to keep or a keeper is given: it is renamed over the empty szNew and
// emptied there, so that no power cut leaves an empty or part-emptied file
// at its name. Where the new version's write fails after that, the copy is
// written back (pfnPutBack) before the failure is returned. Where it fits
// in neither place, UPDT_DURABLE_NO_ROOM. A NULL pRoom is
// UPDTDurableReplace.
int UPDTDurableReplaceSized(const UPDT_DURABLE_FILE *pFile, const char *szFsDir,
                            const UPDT_DURABLE_ROOM *pRoom,
                            int (*pfnWrite)(const char *szNew, void *pCtx), void *pCtx, int flags);
// Puts the kept szOld back over the file: the file linked to szNew (a
// leftover there removed first), szOld renamed over it, szNew removed. No
// szOld: nothing to do.
int UPDTDurableRestore(const UPDT_DURABLE_FILE *pFile, const char *szFsDir);
// Removes the kept szOld once it is not needed: renamed to szNew (a
// leftover there removed first), then removed there (UPDTDurableRemove).
// No szOld: only a leftover at szNew is removed.
int UPDTDurableDrop(const UPDT_DURABLE_FILE *pFile, const char *szFsDir);

// True when both are regular files (no link followed, no FIFO opened) that
// hold the same bytes.
bool UPDTFilesSame(const char *szA, const char *szB);
// The same, szTmp a file of the run's at a fixed name in /tmp: only a
// trusted file there is read (VLIBCFileTmpTrustedOpen).
bool UPDTFileSameAsTmp(const char *szPath, const char *szTmp);

// Moves a file with "/bin/mv -f". 0 or -1.
int UPDTMoveFile(const char *szSrc, const char *szDst);
// Runs a program with an argument vector (argv[0] included) as every tool
// of the run (VLIBC_PROC_KEEP_DIR: the environment cleared but PATH, a
// session of its own, priority 0) in the current folder, its output on
// "/dev/null" and each line of its error output in the system log and the
// update log. Its exit status (UPDTWaitResult: 128
// plus the signal of one killed; 127 for a program that cannot be
// executed), -1 when no child could be started.
int UPDTExecLogged(const char *szPath, char *const rgArgv[]);

// Quotes one word for the shell: the word in single quotes, each single quote
// inside written as '\''. Returns the length written to `szOut` (cbOut bytes),
// -1 with 0x0D00 for NULL arguments or 0x0100 when it does not fit.
int UPDTShellQuote(const char *szWord, char *szOut, int cbOut);

// Builds a command line like snprintf, but every "%s" argument is inserted
// quoted by UPDTShellQuote, so words from outside never change what the shell
// does. Conversions: "%s", "%d", "%%". Returns the length, -1 with 0x0D00
// (NULL, unknown conversion) or 0x0100 (does not fit).
int UPDTCmdFormat(char *szOut, int cbOut, const char *szFormat, ...)
    __attribute__((format(printf, 3, 4)));

// A partition's files kept aside on the upgrade volume while they are
// replaced: each under its path on the partition below szDir (a folder of
// the volume, "vemob@ckup/vemoboot1"), the partition mounted at szMount by
// pfnLock and let go by pfnUnlock (0 or -1 each).
struct UPDT_ASIDE {
    const char *szDir;
    const char *szMount;
    int (*pfnLock)(void);
    int (*pfnUnlock)(void);
};
// The copy's path of a file of the mounted partition: false when it does
// not fit, or there is no upgrade volume.
bool UPDTAsidePath(const UPDT_ASIDE *pAside, const char *szPath, char *szCopy, size_t cbCopy);
// Copies the file of the mounted partition aside, flushed, under a name of
// its own until it is whole, and then every folder from the volume's down
// to the copy's. One there already stays: it is the version from before
// the run. 0, or -1 logged (no upgrade volume among the causes).
int UPDTAsideKeep(const UPDT_ASIDE *pAside, const UPDT_DURABLE_FILE *pFile);
// Writes the copy back in place of the file on the mounted partition
// (UPDTDurableReplaceSized, a leftover NAME.new and NAME.old removed): 0,
// or -1 logged. The copy stays.
int UPDTAsidePutBack(const UPDT_ASIDE *pAside, const UPDT_DURABLE_FILE *pFile);
// What UPDTAsideSettle does with each copy: a copy goes only once its file
// is whole on the partition, as read back from the disk after a mount.
enum UPDT_ASIDE_SETTLE {
    UPDT_ASIDE_MEND,    // a file missing is written back; a copy of a file there stays
    UPDT_ASIDE_RESTORE, // every copy is written back; a rollback
    UPDT_ASIDE_DONE,    // a file missing is written back; one there is whole: its copy goes
};
// Settles the copies (the partition not mounted): 0 when none is left, 1
// when copies of files that are there stay (UPDT_ASIDE_MEND), -1 when a
// file is not whole on the partition, or it cannot be mounted: its copy
// stays, and the log says where.
int UPDTAsideSettle(const UPDT_ASIDE *pAside, UPDT_ASIDE_SETTLE how);
