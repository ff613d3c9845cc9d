// The SCT status temperature of a SATA disk, read through the pass-through
// tool, and the hex-dump reader of the tool's output.
#include <stdio.h>

#include "core/vlibc_err.h"
#include "core/vlibc_proc.h"
#include "core/vlibc_str.h"
#include "disk/vemo_disk.h"

namespace {

const unsigned int kTemperatureLine = 0xB9; // the first line at or past it holds offset C0h
const int kMaxSctTemperature = 100;

} // namespace

int VEMOSmartSctDumpByte200(FILE *fp)
{
    char szLine[256];
    unsigned int offset = 0;
    while (VLIBCProcFgets(szLine, sizeof(szLine), fp)) {
        unsigned int lineOffset = 0;
        if (sscanf(szLine, "%x", &lineOffset) == 1) {
            offset = lineOffset;
        }
        if (offset < kTemperatureLine) {
            continue;
        }
        unsigned int byte = 0;
        if (sscanf(szLine, "%*x%*x%*x%*x%*x%*x%*x%*x%*x%x", &byte) != 1 || byte > 0xFF) {
            return -1;
        }
        return static_cast<int>(byte);
    }
    return -1;
}

int VEMODiskSctTemperatureGet(const char *szDevPath)
{
    if (!szDevPath) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    if (VEMODiskSctCmdSupportGet(szDevPath) == 0) {
        return -1;
    }
    // READ LOG EXT, PIO data-in, one sector of log E0h: the SCT status.
    FILE *fp =
        VLIBCPopen(VEMO_SG_RAW_TOOL, "r", "-r", "512", szDevPath, "85", "08", "0e", "00", "00",
                   "00", "01", "00", "e0", "00", "00", "00", "00", "00", "2f", "00", nullptr);
    if (!fp) {
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        return -1;
    }
    int temperature = VEMOSmartSctDumpByte200(fp);
    if (temperature > kMaxSctTemperature) {
        temperature = -1;
    }
    // The rest of the dump is drained so the tool never blocks on its pipe.
    char szRest[256];
    while (VLIBCProcFgets(szRest, sizeof(szRest), fp)) {
    }
    if (VLIBCPclose(fp) != 0) {
        return -1;
    }
    return temperature;
}
