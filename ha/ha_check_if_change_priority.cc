/*
 * Raises the priority of the current process for the lifetime of a guard object, but only while
 * the pair runs and the process name has one of two storage prefixes. The constructor saves the
 * old values before raising them, and the destructor writes them back.
 */
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "ha/ha_log.h"
#include "ha/ha_priority.h"
#include "ha/vemo_ha.h"

int HACheckIfChangePriority()
{
    if (HAIsRunning() == 0) {
        return 0;
    }
    char szPath[64];
    snprintf(szPath, sizeof(szPath), "/proc/%d/cmdline", (int)getpid());
    FILE *fp = fopen(szPath, "re");
    if (fp == nullptr) {
        HA_LOG_ERR("Failed to open %s", szPath);
        return 0;
    }
    char szCmdline[1024] = {0};
    bool read = fgets(szCmdline, sizeof(szCmdline), fp) != nullptr;
    fclose(fp);
    if (!read) {
        HA_LOG_ERR("Failed to get cmdline");
        return 0;
    }
    // The kernel separates arguments with null bytes, so the comparison sees only the first one.
    return strncmp(szCmdline, "vemoscgi_VEMO.Storage.CGI.", 26) == 0 ||
                   strncmp(szCmdline, "vemoscgi_VEMO.Core.Storage.", 27) == 0
               ? 1
               : 0;
}

// INT_MIN stays in whichever out-of-memory field HAGetPriority does not fill.
HAPriorityGuard::HAPriorityGuard() : saved{0, 0, INT_MIN, INT_MIN}
{
    if (HACheckIfChangePriority() == 1 &&
        HAGetPriority(&saved.nice, &saved.ioprio, &saved.oomScoreAdj, &saved.oomAdj) == 1) {
        HASetPriority(-15, 0x2000, -900, -13);
        raised = true;
    }
}

HAPriorityGuard::~HAPriorityGuard()
{
    if (raised) {
        HASetPriority(saved.nice, saved.ioprio, saved.oomScoreAdj, saved.oomAdj);
    }
}
