/*
 * Tests "support_disk_compatibility" for "yes" once and keeps the static answer.
 */
#include "core/conf_internal.h"

int VLIBCConfSupportDiskCompatibility()
{
    static int answer = -1;
    return VLIBIConfCachedKeyIsYes(&answer, "support_disk_compatibility");
}
