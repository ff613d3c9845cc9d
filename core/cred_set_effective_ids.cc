/*
 * Changes the effective group and user ids and skips a call when the id already matches.
 */
#include <errno.h>
#include <unistd.h>

#include "core/cred_internal.h"
#include "core/vlibc_err.h"

bool VLIBICredSetEffectiveIds(uid_t uid, gid_t gid, bool log)
{
    char text[8192];
    // The -1 arguments leave the real and saved ids alone, which is what lets a process switch
    // back later. The group goes first because giving up a privileged user id can take away the
    // right to change groups.
    if (getegid() != gid && setresgid(-1, gid, -1) != 0) {
        if (log) {
            VLIBI_CRED_LOG("ERROR: setresgid(%d, %d, %d) [%s]", -1, static_cast<int>(gid), -1,
                           VLIBICredErrorText(errno, text, sizeof(text)));
        }
        return false;
    }
    if (geteuid() != uid && setresuid(-1, uid, -1) != 0) {
        if (log) {
            VLIBI_CRED_LOG("ERROR: setresuid(%d, %d, %d) [%s]", -1, static_cast<int>(uid), -1,
                           VLIBICredErrorText(errno, text, sizeof(text)));
        }
        return false;
    }
    return true;
}
