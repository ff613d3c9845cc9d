// The patch's manifest lines that name one file.
#include <stdio.h>

#include "core/vlibc_proc.h"
#include "lib/cksum/vemo_cksum.h"
#include "updater/updater_bootpatch.h"
#include "updater/updater_util.h"

int UPDTManifestLinesCollect(const char *szName, int (*pfnLine)(const char *szLine, void *pCtx),
                             void *pCtx)
{
    // "-e": a file name that begins with '-' is the pattern, not an option.
    FILE *fpGrep =
        VLIBCPopen("/bin/grep", "r", "-i", "-F", "-e", szName, VEMO_CKSUM_MANIFEST, NULL);
    if (fpGrep == NULL) {
        return -1;
    }
    char szLine[1024];
    bool ok = true;
    while (fgets(szLine, sizeof(szLine), fpGrep) != NULL) {
        ok = pfnLine(szLine, pCtx) == 0 && ok;
    }
    int status = UPDTWaitResult(VLIBCPclose(fpGrep), -1);
    return status == 0 && !ok ? -2 : status;
}
