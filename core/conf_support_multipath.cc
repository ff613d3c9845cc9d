/*
 * Tests "support_multipath" for "yes" once and keeps the static answer.
 */
#include "core/conf_internal.h"

int VLIBCConfSupportMultipath()
{
    static int answer = -1;
    return VLIBIConfCachedKeyIsYes(&answer, "support_multipath");
}
