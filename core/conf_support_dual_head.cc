/*
 * Caches the marker-file answer for "support_dual_head", so markers changed later go unseen by
 * this process.
 */
#include "core/conf_internal.h"

int VLIBCConfSupportDualHead()
{
    static int answer = -1;
    if (answer < 0) {
        answer = VLIBIConfMarkerFlag("/tmp/.dualhead", "/tmp/.not.dualhead",
                                     VLIBC_CONF_DEFAULTS_FILE, "support_dual_head");
    }
    return answer;
}
