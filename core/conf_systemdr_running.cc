#include "core/conf_internal.h"

// No cache: another process may start or end the recovery at any time, and
// its marker files change the answer at once.
int VLIBCConfSystemdrRunning()
{
    return VLIBIConfMarkerFlag("/tmp/.systemdr.running", "/tmp/.systemdr.not.running",
                               VLIBC_CONF_RUNTIME_FILE, "runsystemdr");
}
