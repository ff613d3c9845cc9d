// The hardware version text that the kernel reports.
#include <stdio.h>
#include <string.h>

#include "boot/vemo_boot.h"
#include "core/vlibc_str.h"

// Reads one line from the kernel's proc entry and ends it at the first "-j", so "A1-j2" gives
// "A1"; a failed open returns before the buffer is cleared.
int VEMOHWVersionGet(char *szVersion, int cbVersion)
{
    if (!szVersion || cbVersion < 1) {
        return -1;
    }
    FILE *fp = fopen(VEMO_BOOT_HW_VERSION, "re");
    if (!fp) {
        return -1;
    }
    memset(szVersion, 0, cbVersion);
    if (!VLIBCProcFgets(szVersion, cbVersion, fp)) {
        fclose(fp);
        return -1;
    }
    char *pCut = strstr(szVersion, "-j");
    if (pCut) {
        *pCut = '\0';
    }
    fclose(fp);
    return 0;
}
