/*
 * Answers a yes/no flag from two marker files, and reads the key only when neither marker is
 * accepted. The yes marker is tested first, so it wins when both exist.
 */
#include <unistd.h>

#include "core/conf_internal.h"
#include "core/vlibc_err.h"
#include "core/vlibc_file.h"

int VLIBIConfMarkerFlag(const char *yesMarker, const char *noMarker, const char *szFile,
                        const char *key)
{
    if (VLIBCFileTmpTrustedAt(yesMarker) == 1) {
        return 1;
    }
    if (VLIBCFileTmpTrustedAt(noMarker) == 1) {
        return 0;
    }
    // A key that is absent counts as 0 and leaves the no marker. A failed touch is only logged;
    // the answer still stands.
    int answer = VLIBCFileCheckKeyValue(szFile, key, "yes", 0);
    const char *marker = answer ? yesMarker : noMarker;
    if (VLIBCFileTouch(marker) < 0) {
        VLIBC_LOG(LOG_ERR, "Failed to touch '%s'", marker);
    }
    return answer;
}
