/*
 * Holds the table that ties each lock bit to its file, open stream, reference count and mode.
 * Users walk it from the returned pointer until they meet an entry whose bit is 0, so that entry
 * must stay last.
 */
#include "core/vlibc_lock.h"

// Ends with a slash because the entry macro joins the file name straight on to it.
#define VLIBI_LOCK_DIR "/run/vemosdk/lock/"
// Adjacent string literals are joined, so name must be a literal: "pw" gives a path ending in
// "lock_pw". A new entry has no stream and zeros after the bit, which means not held.
#define VLIBI_LOCK_ENTRY(name, bit)                                                                \
    {                                                                                              \
        nullptr, VLIBI_LOCK_DIR "lock_" name, (bit), 0, 0                                          \
    }

// Every thread starts with its own copy of this table.
static thread_local VLIBCFileLockEntry g_vlibcFileLockTable[] = {
    VLIBI_LOCK_ENTRY("vemoinfo", 0x800),
    VLIBI_LOCK_ENTRY("pw", 0x10),
    VLIBI_LOCK_ENTRY("gr", 0x20),
    VLIBI_LOCK_ENTRY("rc", 0x80),
    VLIBI_LOCK_ENTRY("host", 0x100),
    VLIBI_LOCK_ENTRY("smb", 0x40),
    VLIBI_LOCK_ENTRY("exports", 0x200),
    VLIBI_LOCK_ENTRY("nw", 0x400),
    VLIBI_LOCK_ENTRY("apple", 0x1000),
    VLIBI_LOCK_ENTRY("snmp", 0x2000),
    VLIBI_LOCK_ENTRY("win", 0x4000),
    VLIBI_LOCK_ENTRY("tapebkp", 0x8000),
    VLIBI_LOCK_ENTRY("connect", 0x10000),
    VLIBI_LOCK_ENTRY("usbidmap", 0x20000),
    VLIBI_LOCK_ENTRY("duseruid", 0x40000),
    VLIBI_LOCK_ENTRY("dusergid", 0x80000),
    VLIBI_LOCK_ENTRY("fstab", 0x100000),
    VLIBI_LOCK_ENTRY("hotswap", 0x200000),
    VLIBI_LOCK_ENTRY("space", 0x400000),
    VLIBI_LOCK_ENTRY("ttys1", 0x800000),
    VLIBI_LOCK_ENTRY("srvmgr", 0x1000000),
    VLIBI_LOCK_ENTRY("vemomount", 0x2000000),
    VLIBI_LOCK_ENTRY("lunbkptask", 0x4000000),
    VLIBI_LOCK_ENTRY("lunbkp_env", 0x8000000),
    VLIBI_LOCK_ENTRY("pkg", 0x10000000),
    VLIBI_LOCK_ENTRY("ftp_currlog", 0x20000000),
    VLIBI_LOCK_ENTRY("sshd_refernce", 0x40000000),
    VLIBI_LOCK_ENTRY("sftp_currlog", 0x80000000),
    {nullptr, "", 0, 0, 0},
};

// A forked child must drop the table; registered before main, from the file
// that every user of the table links in.
__attribute__((constructor)) static void VLIBIFileLockStartUp() { VLIBCFileLockForkHandlerInit(); }

// The pointer leads to the calling thread's own table and must not be handed to another thread.
// Walkers take locks in table order, not by bit value: 0x800 comes before 0x10.
VLIBCFileLockEntry *VLIBCFileLockTableGet() { return g_vlibcFileLockTable; }
