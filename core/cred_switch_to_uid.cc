/*
 * Finds the passwd record of a user id and hands it to DoResetCredentials, which does the actual
 * switch.
 */
#include <errno.h>
#include <pwd.h>
#include <stdlib.h>

#include "core/cred_internal.h"
#include "core/vlibc_cred.h"
#include "core/vlibc_err.h"

bool VLIBICredSwitchToUid(uid_t uid, bool effectiveOnly)
{
    size_t size = 0;
    char *buf = VLIBICredRecordBuffer(&size);
    if (buf == nullptr) {
        return false;
    }
    struct passwd pw;
    struct passwd *found = nullptr;
    int rc = getpwuid_r(uid, &pw, buf, size, &found);
    bool ok = false;
    char text[8192];
    // A user that does not exist gives rc 0 with a null result, while a real error comes back in
    // rc and not in errno.
    if (found == nullptr) {
        VLIBI_CRED_LOG("ERROR: getpwuid(%d) [%s]", static_cast<int>(uid),
                       rc == 0 ? "UID not found" : VLIBICredErrorText(rc, text, sizeof(text)));
    } else {
        ok = DoResetCredentials(effectiveOnly, &pw);
    }
    // The strings in pw point into buf, so it must live until DoResetCredentials has returned.
    free(buf);
    return ok;
}
