// Whether the pair runs in safe mode.
#include "core/vlibc_file.h"
#include "ha/ha_priority.h"
#include "ha/vemo_ha.h"

namespace {

const char kSafeModeMarker[] = "/var/lib/ha/ha.safemode.info";

} // namespace

int HAIsSafeMode()
{
    HAPriorityGuard guard;
    return HAIsRunning() == 1 && VLIBCFileIsRegFile(kSafeModeMarker) == 1 ? 1 : 0;
}
