/*
 * Reads the first line of the process's cgroup file and answers 1 when "docker" does not occur in
 * it, 0 when it does.
 */
#include <stdio.h>
#include <string.h>

#include "core/vlibc_proc.h"

int VLIBCProcIsOutsideContainer(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/cgroup", static_cast<int>(pid));
    FILE *file = fopen(path, "re");
    if (file == nullptr) {
        return 0;
    }
    char line[4096];
    bool got = fgets(line, sizeof(line), file) != nullptr;
    fclose(file);
    // A missing, unreadable or empty file also gives 0, so 1 is reported only for a line really
    // read.
    if (!got || line[0] == '\0' || line[0] == '\n') {
        return 0;
    }
    return strstr(line, "docker") == nullptr ? 1 : 0;
}
