/*
 * Finds a passwd record by user name and passes it to DoResetCredentials; the std::string overload
 * forwards to the same path.
 */
#include <errno.h>
#include <stdlib.h>

#include "core/cred_internal.h"
#include "core/vlibc_cred.h"
#include "core/vlibc_err.h"

bool DoResetCredentialsByName(const char *name, bool effectiveOnly)
{
    size_t size = 0;
    char *buf = VLIBICredRecordBuffer(&size);
    if (buf == nullptr) {
        return false;
    }
    struct passwd pw;
    struct passwd *found = nullptr;
    // A null name never reaches getpwnam_r: it becomes EINVAL with found still null, so it is
    // logged like a failed lookup.
    int rc = name != nullptr ? getpwnam_r(name, &pw, buf, size, &found) : EINVAL;
    bool ok = false;
    char text[8192];
    if (found == nullptr) {
        VLIBI_CRED_LOG("ERROR: getpwnam(%s) [%s]", name != nullptr ? name : "(null)",
                       rc == 0 ? "Name not found" : VLIBICredErrorText(rc, text, sizeof(text)));
    } else {
        ok = DoResetCredentials(effectiveOnly, &pw);
    }
    // Freed only now because pw's strings, such as pw_name, point into buf.
    free(buf);
    return ok;
}

bool DoResetCredentialsByName(const std::string &name, bool effectiveOnly)
{
    return DoResetCredentialsByName(name.c_str(), effectiveOnly);
}
