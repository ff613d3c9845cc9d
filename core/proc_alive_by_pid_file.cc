/*
 * Passes signal 0, which tests for a process without sending anything, and turns success into 1.
 */
#include "core/vlibc_proc.h"

int VLIBCProcAliveByPidFile(const char *path)
{
    return VLIBCProcSignalByPidFile(path, 0) == 0 ? 1 : 0;
}
