// A board for the board device's requests of the disk layer: it answers that
// the appliance supports expansion units and refuses every other request.
// Put it in place with g_vemoBoardIo.pfnIoctl = vemotest::BoardWithUnits
// (the board device file must exist).
#pragma once

#include <stdint.h>

#include "external/vemo_external.h"

namespace vemotest {

inline int BoardWithUnits(int, unsigned long request, void *arg)
{
    if (request != VEMO_BIOS_IOCTL_EBOX_SUPPORT) {
        return -1;
    }
    *static_cast<int32_t *>(arg) = 1;
    return 0;
}

} // namespace vemotest
