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
