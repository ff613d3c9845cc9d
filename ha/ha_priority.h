// Internal: the priority guard of the high-availability getters. A storage
// web handler of a running pair reads HA state at raised priority.
#pragma once

int HACheckIfChangePriority();
int HAGetPriority(int *pNice, int *pIoprio, int *pOomScoreAdj, int *pOomAdj);
void HASetPriority(int nice, int ioprio, int oomScoreAdj, int oomAdj);

// The saved priority of the calling process. INT_MIN in either OOM field: not
// read, not to be written.
struct HA_PRIORITY {
    int nice;
    int ioprio; // class in the bits from 13 up, level below
    int oomScoreAdj;
    int oomAdj;
};

// Raises the priority for the life of the guard when the caller qualifies.
struct HAPriorityGuard {
    HA_PRIORITY saved;
    bool raised = false;
    HAPriorityGuard();
    ~HAPriorityGuard();
};
