// State and role of a high-availability pair, read from the marker, status
// and pid files that the high-availability package keeps.
#pragma once

// Pair status as a whole.
enum HA_CLUSTER_STATUS {
    HA_CLUSTER_BOTH_ONLINE = 1,
    HA_CLUSTER_PARTIAL = 2,
    HA_CLUSTER_ERROR = 3,
    HA_CLUSTER_NOT_RUNNING = 4,
    HA_CLUSTER_ONE_NONE = 5,
};

// One enabled high-availability network interface.
struct HA_NET_IF {
    char szName[16];
    char szIp[20];
    char szNetmask[20];
    int reserved; // left zero
};

#define HA_NET_IF_COUNT 12

int HAIsRunning();
int HAIsRunningQuery();
int HAAlwaysFalse();
int HAIsActive();
int HAIsCorosyncAlive();
int HAIsPacemakerAlive();
int HAIsClusterAlive();
int HABindingProgressGet(int *pProgress);
int HAUnbindingProgressGet(int *pProgress);
int HABindingProgressSet(int progress);
int HAUnbindingProgressSet(int progress);
int HAIsBinding();
int HAIsPairAddress(const char *szAddress);
int HAFileHasLine(const char *szPath, const char *szText);
int HAFileLinePop(const char *szPath, char *szBuf, int cbBuf);
int HAToolEnvSet();
int HAIsSafeMode();
int HAClusterStatusGet();
// 1 pair present (status 1 or 2), 0 one host without status, -1 otherwise.
int HAClusterStatusCheck();
// The pair's serial (mode 0) or custom serial (other modes), from ha.conf or
// else the kernel's; 0 or -1.
int HAGetSN(int mode, char *szBuf, int cbBuf);
// Fills the enabled interfaces into exactly 12 records; their number, or -1.
int HANetIfListGet(HA_NET_IF *pIfs, int count);
