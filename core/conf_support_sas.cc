/*
 * Tests "supportsas" for "yes" once and keeps the static answer.
 */
#include "core/conf_internal.h"

int VLIBCConfSupportSas()
{
    static int answer = -1;
    return VLIBIConfCachedKeyIsYes(&answer, "supportsas");
}
