// Resource locks of the high-availability package: one lock file per kind of
// operation under "/tmp/ha/", and the system's short host name.
#pragma once

#include <stdio.h>

enum {
    HA_LOCK_SPACE = 0,
    HA_LOCK_HDINFOSET = 1,
    HA_LOCK_MDINFOSET = 2,
    HA_LOCK_IFINFOSET = 3,
    HA_LOCK_NODEINFOSET = 4,
    HA_LOCK_UPGRADE = 5,
    HA_LOCK_VEMOLOG_SEND = 6,
    HA_LOCK_SPACE_CHECK_TASK = 7,
    HA_LOCK_LOAD_OVERVIEW = 8,
    HA_LOCK_LOAD_SPACE = 9,
    HA_LOCK_CRM_OPERATION = 10,
    HA_LOCK_DISK_INFO = 11,
    HA_LOCK_HB_OPERATION = 12,
    HA_LOCK_USER_ACTION_IMPACT_CONF = 13,
    HA_LOCK_HOTSPARE_CONF = 14,
    HA_LOCK_SWITCHOVER_CHECK = 15,
};

// The table row of a lock id, or -1.
int HAResourceLockIndex(int id);
// 0 with *pFile holding the locked file; -1 with *pFile NULL. `retries`
// further attempts one second apart (negative: without end).
int HAResourceLock(FILE **pFile, int id, int retries);
// 0 when a held lock was released, -1 when nothing was held.
int HAResourceUnlock(FILE **pFile);

// The system host name cut at the first '.', into 64 bytes: 1, 0 when empty,
// -1 (0x0D00, 0x0400 host lock, 0x8100 name unreadable or too long).
int HANetLnxGetHostname(char *szBuf);
