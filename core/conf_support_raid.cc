/*
 * Tests "supportraid" for "yes" once and keeps the static answer.
 */
#include "core/conf_internal.h"

int VLIBCConfSupportRaid()
{
    static int answer = -1;
    return VLIBIConfCachedKeyIsYes(&answer, "supportraid");
}
