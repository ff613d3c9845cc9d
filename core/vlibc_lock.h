// Named file locks shared with the appliance's other processes.
//
// Each thread keeps its own table of the lock files under "/run/vemosdk/lock/".
// A request word selects locks by bit and carries the flock operation in its
// low four bits (LOCK_SH 1, LOCK_EX 2, LOCK_NB 4); acquisitions are counted
// per thread and only the last release unlocks the file. A forked child drops
// the table without unlocking, so it never releases its parent's locks.
#pragma once

#include <stdio.h>

struct VLIBCFileLockEntry {
    FILE *stream;     // the open lock file while this thread holds the lock, else NULL
    const char *path; // the lock file
    unsigned int bit; // the lock's bit in a request word; 0 ends the table
    int refCount;     // outstanding acquisitions of this thread
    int mode;         // flock operation used when the lock was taken (1, 2, 5, 6)
};

// The flock operation of a request word.
enum {
    VLIBC_FILE_LOCK_SH = 0x1,
    VLIBC_FILE_LOCK_EX = 0x2,
    VLIBC_FILE_LOCK_NB = 0x4,
    VLIBC_FILE_LOCK_OP_MASK = 0xF,
};

// The lock bits, one per lock file.
enum : unsigned int {
    VLIBC_FILE_LOCK_PW = 0x10,
    VLIBC_FILE_LOCK_GR = 0x20,
    VLIBC_FILE_LOCK_SMB = 0x40,
    VLIBC_FILE_LOCK_RC = 0x80,
    VLIBC_FILE_LOCK_HOST = 0x100,
    VLIBC_FILE_LOCK_EXPORTS = 0x200,
    VLIBC_FILE_LOCK_NW = 0x400,
    VLIBC_FILE_LOCK_VEMOINFO = 0x800,
    VLIBC_FILE_LOCK_APPLE = 0x1000,
    VLIBC_FILE_LOCK_SNMP = 0x2000,
    VLIBC_FILE_LOCK_WIN = 0x4000,
    VLIBC_FILE_LOCK_TAPEBKP = 0x8000,
    VLIBC_FILE_LOCK_CONNECT = 0x10000,
    VLIBC_FILE_LOCK_USBIDMAP = 0x20000,
    VLIBC_FILE_LOCK_DUSERUID = 0x40000,
    VLIBC_FILE_LOCK_DUSERGID = 0x80000,
    VLIBC_FILE_LOCK_FSTAB = 0x100000,
    VLIBC_FILE_LOCK_HOTSWAP = 0x200000,
    VLIBC_FILE_LOCK_SPACE = 0x400000,
    VLIBC_FILE_LOCK_TTYS1 = 0x800000,
    VLIBC_FILE_LOCK_SRVMGR = 0x1000000,
    VLIBC_FILE_LOCK_VEMOMOUNT = 0x2000000,
    VLIBC_FILE_LOCK_LUNBKPTASK = 0x4000000,
    VLIBC_FILE_LOCK_LUNBKP_ENV = 0x8000000,
    VLIBC_FILE_LOCK_PKG = 0x10000000,
    VLIBC_FILE_LOCK_FTP_CURRLOG = 0x20000000,
    VLIBC_FILE_LOCK_SSHD_REFERNCE = 0x40000000,
    VLIBC_FILE_LOCK_SFTP_CURRLOG = 0x80000000,
};

// Takes every lock of `request` with the flock operation of its low four bits;
// 0 when all were obtained, -1 with 0x0400 when not (none of them is then held
// by the call). timeoutSeconds -1 waits without end, 0 tries once, a positive
// value retries for about that many seconds, other negative values fail.
int VLIBCFileLock(unsigned int request, int timeoutSeconds);

// Releases one acquisition of every held lock whose bit is set; 0, or -1 when
// an unlock (0x0500) or a close failed.
int VLIBCFileUnlock(unsigned int bits);

// Makes sure that every lock file exists as a regular file; -1 with 0x0900
// when one cannot be created.
int VLIBCFileLockCheckDir();

// The calling thread's table (28 entries, then an end entry with bit 0).
VLIBCFileLockEntry *VLIBCFileLockTableGet();

// Closes every open lock file of the calling thread without unlocking it and
// clears its count; 0, or -1 when a close failed.
int VLIBCFileLockTableCloseAll();

// The at-fork child handler: drops the table without unlocking.
void VLIBIFileLockAtForkChild();

// Registers VLIBIFileLockAtForkChild with pthread_atfork; runs before main.
void VLIBCFileLockForkHandlerInit();

// Opens (creating with mode 0644) `path` read-write and non-blocking into *fd
// and flocks it without blocking, exclusive or shared, retrying like
// VLIBCFileLock; 1 when locked, 0 on error (0x0D00, 0x0900, or 0x0400 with
// *fd still open).
int VLIBCFileLockTimeByFile(const char *path, int exclusive, int timeoutSeconds, int *fd);

// Unlocks and closes a descriptor of VLIBCFileLockTimeByFile; 1, or 0 with
// 0x0D00 (negative fd), 0x0500 (unlock failed, fd stays open), 0xE300 (close).
int VLIBCFileUnlockByFile(int fd);
