/*
 * Tests "support_disk_status_debug" for "yes" once and keeps the static answer.
 */
#include "core/conf_internal.h"

int VLIBCConfSupportDiskStatusDebug()
{
    static int answer = -1;
    return VLIBIConfCachedKeyIsYes(&answer, "support_disk_status_debug");
}
