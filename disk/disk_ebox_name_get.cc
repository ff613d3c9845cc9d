// The expansion unit that holds a disk, for the disk databases.
#include "disk/vemo_disk.h"
#include "ebox/vemo_ebox.h"

namespace {

// Enumerates the expansion units and looks the device path up among them. The two public functions
// differ only in whether a host without unit support is turned away first.
int EBoxNameGet(const char *szDevPath, char *szName, int cbName, bool checkBoard)
{
    if (szDevPath == nullptr || szName == nullptr) {
        return -1;
    }
    if (checkBoard && !VEMOEBoxIsSupported()) {
        return -1;
    }
    EBOX_HOST_INFO *pList = nullptr;
    // Stays -1 when no unit is enumerated, and the lookup is then skipped.
    int position = -1;
    if (VEMOEBoxHostInfoEnum(&pList) > 0) {
        position = VEMOEBoxDevUnitNameGet(szDevPath, szName, cbName, pList);
    }
    VEMOEBoxHostInfoFree(pList);
    return position;
}

} // namespace

int VEMODiskEBoxNameGet(const char *szDevPath, char *szName, int cbName)
{
    return EBoxNameGet(szDevPath, szName, cbName, true);
}

int VEMODiskEBoxNameGetAny(const char *szDevPath, char *szName, int cbName)
{
    return EBoxNameGet(szDevPath, szName, cbName, false);
}
