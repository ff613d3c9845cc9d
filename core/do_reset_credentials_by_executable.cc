/*
 * Switches to the user who owns a file. The owner id goes to VLIBICredSwitchToUid, while the
 * file's group decides, through IsEffectiveOnlyGid, whether only the effective ids change.
 */
#include <errno.h>
#include <sys/stat.h>

#include "core/cred_internal.h"
#include "core/vlibc_cred.h"
#include "core/vlibc_err.h"

bool DoResetCredentialsByExecutable(const char *path, bool followLinks)
{
    if (path == nullptr) {
        VLIBI_CRED_LOG("ERROR: path shall NOT be NULL");
        return false;
    }
    struct stat st;
    // For a symbolic link, stat gives the owner of its target and lstat the owner of the link
    // itself.
    if ((followLinks ? stat(path, &st) : lstat(path, &st)) != 0) {
        char text[8192];
        VLIBI_CRED_LOG("ERROR: stat(%s) [%s]", path, VLIBICredErrorText(errno, text, sizeof(text)));
        return false;
    }
    return VLIBICredSwitchToUid(st.st_uid, IsEffectiveOnlyGid(st.st_gid));
}

bool DoResetCredentialsByExecutable(const std::string &path, bool followLinks)
{
    return DoResetCredentialsByExecutable(path.c_str(), followLinks);
}
