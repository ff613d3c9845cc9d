/*
 * Tests "supportuart2" for exactly "yes", letter case included, and caches the answer.
 */
#include "core/conf_internal.h"

int VLIBCConfSupportUart2()
{
    static int answer = -1;
    static const char *const accepted[] = {"yes", nullptr};
    if (answer < 0) {
        answer = VLIBIConfValueIs("supportuart2", 512, accepted);
    }
    return answer;
}
