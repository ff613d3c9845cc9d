/*
 * Tests "ali_vxr" for exactly "yes", letter case included, and caches the answer.
 */
#include "core/conf_internal.h"

int VLIBCConfAliVxr()
{
    static int answer = -1;
    static const char *const accepted[] = {"yes", nullptr};
    if (answer < 0) {
        answer = VLIBIConfValueIs("ali_vxr", 16, accepted);
    }
    return answer;
}
