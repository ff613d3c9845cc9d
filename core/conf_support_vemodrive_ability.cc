/*
 * Tests "support_vemodrive_ability" for "yes" once and keeps the static answer.
 */
#include "core/conf_internal.h"

int VLIBCConfSupportVemodriveAbility()
{
    static int answer = -1;
    return VLIBIConfCachedKeyIsYes(&answer, "support_vemodrive_ability");
}
