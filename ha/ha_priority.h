// Internal: the priority guard of the high-availability getters. A storage
// web handler of a running pair reads HA state at raised priority.
#pragma once

int HACheckIfChangePriority();
int HAGetPriority(int *pNice, int *pIoprio, int *pOomScoreAdj, int *pOomAdj);
void HASetPriority(int nice, int ioprio, int oomScoreAdj, int oomAdj);

// Raises the priority for the life of the guard when the caller qualifies.
struct HAPriorityGuard {
    int nice = 0;
    int ioprio = 0;
    int oomScoreAdj;
    int oomAdj;
    bool raised = false;
    HAPriorityGuard();
    ~HAPriorityGuard();
};
