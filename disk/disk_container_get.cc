// The container class of a device.
#include "core/vlibc_err.h"
#include "disk/vemo_disk.h"
#include "external/vemo_external.h"

// Chains two lookups: the device's port type is found first, then translated to a container, whose
// status is returned.
int VEMODiskContainerGet(const char *szDevice, int *pContainer)
{
    if (!szDevice || !pContainer) {
        VLIBC_LOG(LOG_ERR, "bad paramters");
        return -1;
    }
    return VEMODiskPortToContainer(VEMOExternalDiskPortCheck(szDevice), pContainer);
}
