// The model text of a disk, trimmed of blanks and one pair of quotes.
#include <stdio.h>
#include <string.h>

#include "core/vlibc_err.h"
#include "core/vlibc_str.h"
#include "disk/vemo_disk.h"

// Returns 0 with the model in szModel, or -1 when the attribute cannot be opened or read.
int VEMOLnxDiskModelGet(const char *szDevice, char *szModel, int cbModel)
{
    if (!szDevice || !szModel || cbModel <= 0) {
        VLIBC_LOG(LOG_ERR, "Bad parameters.");
        return -1;
    }
    // Both "sda" and "/dev/sda" give "sda", the name sysfs uses.
    const char *szLast = strrchr(szDevice, '/');
    const char *szName = szLast ? szLast + 1 : szDevice;
    char szPath[256];
    snprintf(szPath, sizeof(szPath), "/sys/block/%s/device/model", szName);
    FILE *fp = fopen(szPath, "re");
    if (!fp) {
        VLIBC_LOG(LOG_ERR, "Failed to open %s", szPath);
        return -1;
    }
    memset(szModel, 0, cbModel);
    const bool read = VLIBCProcFgets(szModel, cbModel, fp) != nullptr;
    fclose(fp);
    if (!read) {
        VLIBC_LOG(LOG_ERR, "Failed get disk model");
        return -1;
    }
    // An empty line becomes an empty string here, since strcspn then returns 0.
    szModel[strcspn(szModel, "\n")] = '\0';
    // A trim result of zero or less is only logged, so a return of 0 does not promise a model with
    // text in it.
    if (VLIBCStrTrimSpace(szModel, nullptr) <= 0) {
        VLIBC_LOG(LOG_ERR, "Failed to trim model %s.", szName);
    }
    return 0;
}
