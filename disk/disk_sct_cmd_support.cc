// Whether a disk supports SCT commands: the per-disk cache, the identify
// tool's word dump, and the disk action database's SCT_OFF.
#include <stdio.h>
#include <string.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_flags.h"
#include "core/vlibc_proc.h"
#include "core/vlibc_str.h"
#include "disk/vemo_disk.h"
#include "disk/vemo_disk_db.h"

namespace {

const char kIdentifyMarker[] = "Response for IDENTIFY DEVICE ATA";
const unsigned int kWord206Line = 0xC7; // the first line at or past it holds word C8h

} // namespace

// Returns the word, 0 to 65535, or -1 when the marker, the line or the word is missing. The rest
// of the dump stays unread for the caller.
int VEMOSmartIdentifyDumpWord206(FILE *fp)
{
    char szLine[256];
    bool isMarked = false;
    // Offsets count only after the marker, as earlier text could also begin with something that
    // reads as hexadecimal.
    while (!isMarked && VLIBCProcFgets(szLine, sizeof(szLine), fp)) {
        isMarked = strstr(szLine, kIdentifyMarker) != nullptr;
    }
    if (!isMarked) {
        return -1;
    }
    while (VLIBCProcFgets(szLine, sizeof(szLine), fp)) {
        unsigned int offset = 0;
        // Passes over lines that do not begin with a hexadecimal number as well as those before
        // the wanted offset.
        if (sscanf(szLine, "%x", &offset) != 1 || offset < kWord206Line) {
            continue;
        }
        unsigned short word = 0;
        // The seven skipped numbers are the offset and words 200 to 205, so the next one is word
        // 206. Skipped fields are not counted, hence the 1.
        if (sscanf(szLine, "%*x%*x%*x%*x%*x%*x%*x%hx%*x", &word) != 1) {
            return -1;
        }
        return word;
    }
    return -1;
}

// Reads the cached answer without asking the disk. A failure gives 0 just like a disk without
// support; only the error code tells them apart.
int VEMODiskSctCmdSupportGet(const char *szDevPath)
{
    char szName[128];
    if (!szDevPath || sscanf(szDevPath, "/dev/%127s", szName) != 1) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return 0;
    }
    char szPath[256];
    snprintf(szPath, sizeof(szPath), VEMO_DISK_CACHE_DIR "/%s/sct_cmd_support", szName);
    FILE *fp = fopen(szPath, "re");
    if (!fp) {
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        return 0;
    }
    int value = 0;
    const bool isRead = fscanf(fp, "%d", &value) == 1;
    fclose(fp);
    if (!isRead) {
        VLIBC_ERR_SET(VLIBC_ERR_READ);
        return 0;
    }
    return value;
}

// A failed lookup gives 0, so the probe then goes on as if SCT were not switched off.
int VEMODiskIsSctOff(const char *szDevPath)
{
    if (!szDevPath) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return 0;
    }
    int mask = 0;
    DISK_ACTION_LIST *pList = nullptr;
    if (VEMODiskConfigDiskActionGet(szDevPath, &mask, &pList) != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to get disk configure action.");
        return 0;
    }
    // Only the mask is needed, but the list comes with it and has to be freed.
    VEMODiskActionListFree(&pList);
    // Each action code is a bit number in the mask.
    return (mask & (1 << DISK_ACTION_SCT_OFF)) != 0 ? 1 : 0;
}

int VEMODiskSctCmdSupportProbe(const char *szDevPath)
{
    if (!szDevPath) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return 0;
    }
    // The checks run from left to right and stop at the first that fails, so the tool is started
    // only when all three pass.
    if (VLIBCFileCheckKeyValue(VLIBC_CONF_DEFAULTS_FILE, "support_sct_cmd", "yes", 0) != 1 ||
        VEMODiskIsSataDisk(szDevPath) != 1 || VEMODiskIsSctOff(szDevPath) == 1) {
        return 0;
    }
    FILE *fp = VLIBCPopen(VEMO_SG_SAT_IDENTIFY_TOOL, "r", szDevPath, nullptr);
    if (!fp) {
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        return 0;
    }
    const int word = VEMOSmartIdentifyDumpWord206(fp);
    char szRest[256];
    // The rest is read so that the tool can finish writing before the pipe is closed.
    while (VLIBCProcFgets(szRest, sizeof(szRest), fp)) {
    }
    VLIBCPclose(fp);
    // Bit 0 of the word is the support flag. The test for a positive word is needed because -1 & 1
    // would be 1 and turn a failed read into support.
    return word > 0 ? (word & 1) : 0;
}
