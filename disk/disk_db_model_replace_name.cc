// A database file name formed from the lower-case host model.
#include <stdio.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_flags.h"
#include "core/vlibc_str.h"
#include "disk/vemo_disk_db.h"

// Reads the host model from the defaults file, lowers its case and prints it through the caller's
// format. szOut is written only after both earlier steps have succeeded.
int VEMODiskDbModelReplaceName(const char *szFormat, char *szOut, int cbOut)
{
    if (!szFormat || !szOut || cbOut < 1) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    char szModel[1024] = {};
    // Zero is refused along with negative results, so a name is formed only after a positive one.
    if (VLIBCFileGetKeyValue(VLIBC_CONF_DEFAULTS_FILE, "upnpmodelname", szModel, sizeof(szModel),
                             0) <= 0) {
        VLIBC_ERR_SET(VLIBC_ERR_READ);
        VLIBC_LOG(LOG_ERR, "Failed to get value of %s in %s", "upnpmodelname",
                  VLIBC_CONF_DEFAULTS_FILE);
        return -1;
    }
    // The model is lowered in place, since szModel itself is printed below.
    if (!VLIBCStrCaseLower(szModel, 0, nullptr, 0)) {
        VLIBC_LOG(LOG_ERR, "Failed to lower case model name %s", szModel);
        return -1;
    }
    // The format is the caller's own constant with one "%s".
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    snprintf(szOut, static_cast<size_t>(cbOut), szFormat, szModel);
#pragma GCC diagnostic pop
    return 0;
}
