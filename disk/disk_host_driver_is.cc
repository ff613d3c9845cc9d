// Whether a disk's SCSI host is driven by a named driver: its "proc_name".
#include <glob.h>
#include <stdio.h>
#include <string.h>

#include "core/vlibc_err.h"
#include "core/vlibc_str.h"
#include "disk/vemo_disk.h"

// Tells whether a SCSI host above the disk reports the given driver, by reading the first line of
// each "proc_name" file found until one matches. It gives 1 or 0, and -1 for a null path or when
// no such file is found.
int VEMODiskHostDriverIs(const char *szDevPath, const char *szDriverLine)
{
    if (!szDevPath) {
        VLIBC_LOG(LOG_ERR, "Bad parameter");
        return -1;
    }
    const char *slash = strrchr(szDevPath, '/');
    const char *szName = slash ? slash + 1 : szDevPath;
    char szPattern[128];
    snprintf(szPattern, sizeof(szPattern), "/sys/block/%s/device/../../scsi_host/host*/proc_name",
             szName);
    glob_t matches = {};
    if (glob(szPattern, 0, nullptr, &matches) != 0 || matches.gl_pathc == 0) {
        VLIBC_LOG(LOG_ERR, "Can't get sata chip name from pattern %s", szPattern);
        globfree(&matches);
        return -1;
    }
    int found = 0;
    for (size_t i = 0; i < matches.gl_pathc && !found; i++) {
        FILE *fp = fopen(matches.gl_pathv[i], "re");
        if (!fp) {
            VLIBC_LOG(LOG_ERR, "can't open %s", matches.gl_pathv[i]);
            // A file that cannot be opened is passed over, as another host may still match.
            continue;
        }
        char szLine[16] = {};
        const bool read = VLIBCProcFgets(szLine, sizeof(szLine), fp) != nullptr;
        fclose(fp);
        const size_t len = strlen(szLine);
        // The line read must be a non-empty beginning of szDriverLine. szLine holds at most 15
        // characters, so a longer driver line is matched on its start.
        found = read && len > 0 && strncmp(szLine, szDriverLine, len) == 0 &&
                len <= strlen(szDriverLine);
    }
    globfree(&matches);
    return found ? 1 : 0;
}
