// Whether the M.2 adapter card holding a disk matches a pattern.
#include <regex.h>

#include "core/vlibc_err.h"
#include "disk/vemo_disk.h"
#include "disk/vemo_disk_db.h"
#include "external/vemo_external.h"

// Accepts every disk when the pattern is empty, without looking up a card. Otherwise the path is
// turned into a card id and then a name, and a card without a name matches no pattern.
int VEMODiskAdapterCardMatch(const char *szDevPath, const char *szPattern)
{
    if (!szDevPath || !szPattern) {
        VLIBC_LOG(LOG_ERR, "Invalid arguments");
        return 0;
    }
    if (szPattern[0] == '\0') {
        return 1;
    }
    const char *szCard = VEMOM2AdapterCardModelName(VEMOM2AdapterCardModelIdGet(szDevPath));
    if (!szCard) {
        return 0;
    }
    return VEMOStrRegexMatch(szCard, szPattern, REG_EXTENDED, REG_NOTEOL, 0);
}
