/*
 * Answers 1 when "vemobios" holds one of three exact names, then caches that answer.
 */
#include "core/conf_internal.h"

int VLIBCConfIsVirtualPlatform()
{
    static int answer = -1;
    static const char *const accepted[] = {"hvgx64", "nexthvgx64", "hvgcloud", nullptr};
    if (answer < 0) {
        answer = VLIBIConfValueIs("vemobios", 16, accepted);
    }
    return answer;
}
