#include <stdio.h>
#include <string.h>

#include "core/vlibc_err.h"
#include "core/vlibc_proc.h"
#include "core/vlibc_str.h"

int VLIBCProcLinesLog(const char *path, const char *mode, char *const argv[], const char *log,
                      bool isSyslog)
{
    FILE *fp = VLIBCPopenArgv(path, mode, argv);
    if (fp == nullptr) {
        return -1;
    }
    char szLine[1024];
    while (VLIBCProcFgets(szLine, sizeof(szLine), fp) != nullptr) {
        szLine[strcspn(szLine, "\n")] = '\0';
        if (szLine[0] == '\0') {
            continue;
        }
        if (isSyslog) {
            VLIBC_LOG(LOG_ERR, "%s", szLine);
        }
        VLIBCErrorLogStampedSet(log, szLine);
    }
    return VLIBCPclose(fp);
}
