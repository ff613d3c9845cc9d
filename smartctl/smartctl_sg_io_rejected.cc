// Whether an SG_IO reply was rejected by the disk, the bridge or the
// transport.
#include <scsi/sg.h>

#include "smartctl/smartctl_internal.h"

namespace {

const unsigned char kDriverSense = 0x08; // the driver status bit "sense data follows"

} // namespace

int VEMOSgIoIsRejected(const sg_io_hdr_t *pHdr, int isStatusAnswer)
{
    const bool transportError =
        pHdr->host_status != 0 || (pHdr->driver_status & ~kDriverSense & 0xFF) != 0;
    if (isStatusAnswer) {
        return transportError ? 1 : 0;
    }
    return transportError || pHdr->status != 0 ? 1 : 0;
}
