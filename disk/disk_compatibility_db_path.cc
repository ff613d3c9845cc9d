// The compatibility database that applies to a disk: by its M.2 adapter
// card, its expansion unit or the host model.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_flags.h"
#include "core/vlibc_root_bracket.h"
#include "core/vlibc_str.h"
#include "disk/vemo_disk.h"
#include "disk/vemo_disk_db.h"
#include "external/vemo_external.h"

namespace {

// The host model, lower case and trimmed: 0 or -1.
int HostModelGet(char *szModel, int cbModel)
{
    // Zero is refused like a negative result, because every database name below depends on the
    // host model being known.
    if (VLIBCFileGetKeyValue(VLIBC_CONF_DEFAULTS_FILE, "upnpmodelname", szModel, cbModel, 0) <= 0) {
        VLIBC_LOG(LOG_ERR, "Failed to get value of %s in %s", "upnpmodelname",
                  VLIBC_CONF_DEFAULTS_FILE);
        return -1;
    }
    VLIBCStrCaseLower(szModel, 0, nullptr, 0);
    // Trimming happens in place, and a name made only of blanks leaves length 0 and fails.
    if (VLIBCStrTrimSpace(szModel, nullptr) <= 0) {
        VLIBC_LOG(LOG_ERR, "Failed to lower case/trim model name %s", szModel);
        return -1;
    }
    return 0;
}

// A unit name without a trailing "-<digits>" suffix ("EQ874-2" -> "EQ874").
void UnitSuffixCut(char *szName)
{
    // Only the text after the first dash is tested, so "EQ-A-2" stays whole: "A" is not a digit.
    char *szDash = strchr(szName, '-');
    if (!szDash) {
        return;
    }
    for (const char *p = szDash + 1; *p; p++) {
        if (!isdigit(static_cast<unsigned char>(*p))) {
            return;
        }
    }
    *szDash = '\0';
}

// The database's name for a disk without an M.2 card: 0 or -1.
int LocationNameGet(const char *szDevPath, const char *szModel, char *szName, int cbName)
{
    char szHost[1024] = {};
    int rc;
    {
        // The inner block limits the root bracket to the lookup; rc is declared outside it so that
        // the result can be tested afterwards.
        VLIBC_ROOT_SCOPE(root);
        rc = VEMODiskLocateHostGetAny(szDevPath, szHost, sizeof(szHost));
    }
    if (rc != 0) {
        VLIBC_LOG(LOG_ERR, "Failed to get container name %s", szDevPath);
        return -1;
    }
    // For a host model "ab12", the unit "EQ874-2" gives "EQ874". An empty unit name, or a system
    // with the vemodrive ability, gives "ab12_host" instead.
    if (szHost[0] != '\0' && !VLIBCConfSupportVemodriveAbility()) {
        UnitSuffixCut(szHost);
        snprintf(szName, static_cast<size_t>(cbName), "%s", szHost);
    } else {
        snprintf(szName, static_cast<size_t>(cbName), "%s_host", szModel);
    }
    return 0;
}

} // namespace

// The host model is read first even for a disk in an expansion unit, so without it no path is
// built. A named adapter card takes precedence over the disk's location.
int VEMODiskCompatibilityDbPathBuild(const char *szDevPath, const char *szDir, char *szPath,
                                     int cbPath)
{
    if (!szDevPath || !szDir || !szPath || cbPath < 1) {
        VLIBC_LOG(LOG_ERR, "Invalid argument");
        return -1;
    }
    char szModel[32] = {};
    if (HostModelGet(szModel, sizeof(szModel)) != 0) {
        return -1;
    }
    char szName[1024] = {};
    const int cardId = VEMOM2AdapterCardModelIdGet(szDevPath);
    // Ids outside 0 to 3 never reach the name lookup. They, and ids without a name, fall through
    // to the location.
    const char *szCard = cardId >= 0 && cardId <= 3 ? VEMOM2AdapterCardModelName(cardId) : nullptr;
    if (szCard) {
        snprintf(szName, sizeof(szName), "%s_%s", szModel, szCard);
    } else if (LocationNameGet(szDevPath, szModel, szName, sizeof(szName)) != 0) {
        return -1;
    }
    // The model is lower case already, but the card or unit name added to it may not be.
    VLIBCStrCaseLower(szName, 0, nullptr, 0);
    // A unit called "-2" loses its whole name to the suffix cut and is stopped here.
    if (szName[0] == '\0') {
        VLIBC_LOG(LOG_ERR, "Failed to lower case container name %s", szName);
        return -1;
    }
    // No separator is inserted, so szDir must end in a slash: "/db/" and "eq874" give
    // "/db/eq874_v7.db".
    snprintf(szPath, static_cast<size_t>(cbPath), "%s%s_v7.db", szDir, szName);
    return 0;
}

int VEMODiskCompatibilityDbPathGet(const char *szDevPath, char *szPath, int cbPath)
{
    return VEMODiskCompatibilityDbPathBuild(szDevPath, VEMO_DISK_COMPAT_DIR, szPath, cbPath);
}
