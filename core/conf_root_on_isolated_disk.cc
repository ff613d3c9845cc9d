/*
 * Tests "root_on_isolated_disk" for "yes" once and keeps the static answer.
 */
#include "core/conf_internal.h"

int VLIBCConfRootOnIsolatedDisk()
{
    static int answer = -1;
    return VLIBIConfCachedKeyIsYes(&answer, "root_on_isolated_disk");
}
