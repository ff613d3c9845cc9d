/*
 * Parses one unsigned number from the start of a text file: -1 when path is NULL or cannot be
 * opened, 0 when no number is found.
 */
#include <stdio.h>

#include "core/vlibc_proc.h"

int VLIBCProcPidFileRead(const char *path)
{
    if (path == nullptr) {
        return -1;
    }
    FILE *file = fopen(path, "re");
    if (file == nullptr) {
        return -1;
    }
    unsigned int pid = 0;
    int got = fscanf(file, "%u\n", &pid);
    fclose(file);
    return got == 1 ? static_cast<int>(pid) : 0;
}
