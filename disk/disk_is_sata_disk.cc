// Whether a disk speaks SATA.
#include "core/vlibc_err.h"
#include "core/vlibc_flags.h"
#include "disk/vemo_disk.h"

int VEMODiskIsSataDisk(const char *szDevice)
{
    if (!szDevice) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return 0;
    }
    const int protocol = VEMODiskScsiProtocolGet(szDevice);
    // A protocol that is known decides alone: 1 is SATA, so 2 gives 0.
    if (protocol != 0) {
        return protocol == 1 ? 1 : 0;
    }
    // Protocol 0 tells nothing, so SAS support decides.
    return VLIBCConfSupportSas() ? 0 : 1;
}
