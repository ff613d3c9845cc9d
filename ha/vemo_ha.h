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

// A yes-or-no answer is 0 when the state cannot be read. Where an error code
// is stated it is set in the error state (vlibc_err.h).

// 1 when high availability runs, else 0 (remembered off in
// "/tmp/.ha.not.running").
int HAIsRunning();
// The same answer as HAIsRunning.
int HAIsRunningQuery();
// Always 0.
int HAAlwaysFalse();
// 1 when high availability runs and this node is active, else 0.
int HAIsActive();
// 1 when the daemon's pid file names a live process, else 0.
int HAIsCorosyncAlive();
int HAIsPacemakerAlive();
// 1 when both daemons are alive, else 0.
int HAIsClusterAlive();
// *pProgress set to the binding (unbinding) progress of "/tmp/.ha.status":
// 0, or -1 when it cannot be read (logged; *pProgress then 0).
int HABindingProgressGet(int *pProgress);
int HAUnbindingProgressGet(int *pProgress);
// Writes the progress into "/tmp/.ha.status". 0 or -1 (logged).
int HABindingProgressSet(int progress);
int HAUnbindingProgressSet(int progress);
// 1 while a binding is under way, else 0.
int HAIsBinding();
// 1 when the pair runs and szAddress is one of its addresses, else 0 (also
// for NULL).
int HAIsPairAddress(const char *szAddress);
// 1 when a line of the file, trimmed, is szText; 0 otherwise, for NULL
// arguments or a file that cannot be read.
int HAFileHasLine(const char *szPath, const char *szText);
// Removes the first line of the file into szBuf (cbBuf bytes, cut to fit).
// 0; -1 for NULL or empty arguments (logged), an unreadable file, or with
// 0x0900 (temporary file), 0x0B00 (write) or 0x2800 (rename), the file then
// untouched.
int HAFileLinePop(const char *szPath, char *szBuf, int cbBuf);
// Sets PATH and OCF_ROOT for the pair's tools. 0, or -1 (logged).
int HAToolEnvSet();
// 1 when the pair runs and is in safe mode, else 0.
int HAIsSafeMode();
// The pair status (HA_CLUSTER_STATUS) from the node status of both hosts.
int HAClusterStatusGet();
// 1 pair present (status 1 or 2), 0 one host without status, -1 otherwise.
int HAClusterStatusCheck();
// The pair's serial (mode 0) or custom serial (other modes), from ha.conf or
// else the kernel's; 0 or -1.
int HAGetSN(int mode, char *szBuf, int cbBuf);
// Fills the enabled interfaces into exactly 12 records; their number, or -1.
int HANetIfListGet(HA_NET_IF *pIfs, int count);
