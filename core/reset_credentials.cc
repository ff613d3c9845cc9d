/*
 * Takes effective ids 0 and 0 first, then hands pw to DoResetCredentials; if the first step fails,
 * the second is never tried.
 */
#include "core/cred_internal.h"
#include "core/vlibc_cred.h"
#include "core/vlibc_err.h"

bool ResetCredentials(bool effectiveOnly, const struct passwd *pw)
{
    if (!VLIBICredSetEffectiveIds(0, 0, false)) {
        VLIBI_CRED_LOG("ERROR: You shall not pass by ResetCredentials!");
        return false;
    }
    return DoResetCredentials(effectiveOnly, pw);
}
