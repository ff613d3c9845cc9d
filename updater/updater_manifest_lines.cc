// The patch's manifest lines that name one file.
#include <stdio.h>
#include <string.h>

#include "core/vlibc_file.h"
#include "core/vlibc_proc.h"
#include "lib/cksum/vemo_cksum.h"
#include "updater/updater_bootpatch.h"
#include "updater/updater_util.h"

namespace {

// The name field of a manifest line names szName, or a file in the folder
// szName. The name is what stands between the first two fields and the last
// two, so it may hold blanks.
bool LineNames(const char *szLine, const char *szName)
{
    const char *p = szLine;
    for (int field = 0; field < 2; field++) {
        p += strspn(p, " \t");
        p += strcspn(p, " \t\n");
    }
    p += strspn(p, " \t");
    const char *end = p + strcspn(p, "\n");
    for (int field = 0; field < 2; field++) {
        while (end > p && (end[-1] == ' ' || end[-1] == '\t')) {
            end--;
        }
        while (end > p && end[-1] != ' ' && end[-1] != '\t') {
            end--;
        }
    }
    while (end > p && (end[-1] == ' ' || end[-1] == '\t')) {
        end--;
    }
    size_t len = static_cast<size_t>(end - p);
    size_t nameLen = strlen(szName);
    if (len < nameLen || strncmp(p, szName, nameLen) != 0) {
        return false;
    }
    return len == nameLen || p[nameLen] == '/';
}

} // namespace

int UPDTManifestLinesCollect(const char *szName, int (*pfnLine)(const char *szLine, void *pCtx),
                             void *pCtx)
{
    // grep would wait for ever on a pipe planted at the name; anything but a
    // regular file is a manifest that is not there (grep's status 2).
    if (!VLIBCFileIsRegFile(VEMO_CKSUM_MANIFEST)) {
        return 2;
    }
    // "-e": a file name that begins with '-' is the pattern, not an option.
    FILE *fpGrep =
        VLIBCPopen("/bin/grep", "r", "-i", "-F", "-e", szName, VEMO_CKSUM_MANIFEST, NULL);
    if (fpGrep == NULL) {
        return -1;
    }
    char szLine[1024];
    bool ok = true;
    int matched = 0;
    while (fgets(szLine, sizeof(szLine), fpGrep) != NULL) {
        if (LineNames(szLine, szName)) {
            matched++;
            ok = pfnLine(szLine, pCtx) == 0 && ok;
        }
    }
    int status = UPDTWaitResult(VLIBCPclose(fpGrep), -1);
    if (status == 0 && matched == 0) {
        return 1; // only lines of other files hold the name
    }
    return status == 0 && !ok ? -2 : status;
}
