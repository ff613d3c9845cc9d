/*
 * Switches the process to the user of a passwd record. The supplementary groups are set first,
 * then either the effective ids alone or all three group and user ids. Each step returns false at
 * its first failure, and the steps before it are not undone.
 */
#include <errno.h>
#include <unistd.h>

#include "core/cred_internal.h"
#include "core/vlibc_cred.h"
#include "core/vlibc_err.h"

bool DoResetCredentials(bool effectiveOnly, const struct passwd *pw)
{
    if (pw == nullptr) {
        VLIBI_CRED_LOG("ERROR: passwd record shall NOT be NULL");
        return false;
    }
    // Setting the supplementary groups needs privilege, so it comes before the user id changes.
    if (!InitUserGroups(pw->pw_name, pw->pw_gid)) {
        return false;
    }
    if (effectiveOnly) {
        return SetEffectiveIds(pw->pw_uid, pw->pw_gid);
    }
    // The group first: after the user change the process may no longer
    // change its groups.
    char text[8192];
    int gid = static_cast<int>(pw->pw_gid);
    if (setresgid(pw->pw_gid, pw->pw_gid, pw->pw_gid) != 0) {
        VLIBI_CRED_LOG("ERROR: setresgid(%d, %d, %d) [%s]", gid, gid, gid,
                       VLIBICredErrorText(errno, text, sizeof(text)));
        return false;
    }
    int uid = static_cast<int>(pw->pw_uid);
    // Real, effective and saved ids all change, so no old saved id remains to switch back with.
    if (setresuid(pw->pw_uid, pw->pw_uid, pw->pw_uid) != 0) {
        VLIBI_CRED_LOG("ERROR: setresuid(%d, %d, %d) [%s]", uid, uid, uid,
                       VLIBICredErrorText(errno, text, sizeof(text)));
        return false;
    }
    return true;
}
