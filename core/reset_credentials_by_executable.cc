/*
 * Switches the effective ids to 0 before DoResetCredentialsByExecutable looks at the path, and
 * returns false without calling it when the switch fails.
 */
#include "core/cred_internal.h"
#include "core/vlibc_cred.h"
#include "core/vlibc_err.h"

bool ResetCredentialsByExecutable(const char *path, bool followLinks)
{
    if (!VLIBICredSetEffectiveIds(0, 0, false)) {
        VLIBI_CRED_LOG("ERROR: You shall not pass by ResetCredentialsByExecutable!");
        return false;
    }
    return DoResetCredentialsByExecutable(path, followLinks);
}

// Goes through c_str(), so a path with an embedded NUL ends there.
bool ResetCredentialsByExecutable(const std::string &path, bool followLinks)
{
    return ResetCredentialsByExecutable(path.c_str(), followLinks);
}
