// The SCSI protocol of a disk: SCSI commands on the virtual platform.
#include "core/vlibc_err.h"
#include "core/vlibc_flags.h"
#include "disk/vemo_disk.h"

int VEMODiskScsiProtocolGet(const char *szDevPath)
{
    if (!szDevPath) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return 0;
    }
    return VLIBCConfIsVirtualPlatform() ? 2 : 0;
}
