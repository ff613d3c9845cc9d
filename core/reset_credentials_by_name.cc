/*
 * Switches the effective ids to 0 before DoResetCredentialsByName runs with the name, and returns
 * false without calling it when the switch fails.
 */
#include "core/cred_internal.h"
#include "core/vlibc_cred.h"
#include "core/vlibc_err.h"

bool ResetCredentialsByName(const char *name, bool effectiveOnly)
{
    if (!VLIBICredSetEffectiveIds(0, 0, false)) {
        VLIBI_CRED_LOG("ERROR: You shall not pass by ResetCredentialsByName!");
        return false;
    }
    return DoResetCredentialsByName(name, effectiveOnly);
}

// Goes through c_str(), so a name with an embedded NUL ends there.
bool ResetCredentialsByName(const std::string &name, bool effectiveOnly)
{
    return ResetCredentialsByName(name.c_str(), effectiveOnly);
}
