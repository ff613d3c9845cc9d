/*
 * Sets the process's supplementary groups from the group database for the named user, with gid
 * added, and logs the reason on failure.
 */
#include <errno.h>
#include <grp.h>

#include "core/cred_internal.h"
#include "core/vlibc_cred.h"
#include "core/vlibc_err.h"

bool InitUserGroups(const char *name, gid_t gid)
{
    if (initgroups(name, gid) != 0) {
        char text[8192];
        VLIBI_CRED_LOG("ERROR: initgroups(%s, %d) [%s]", name, static_cast<int>(gid),
                       VLIBICredErrorText(errno, text, sizeof(text)));
        return false;
    }
    return true;
}
