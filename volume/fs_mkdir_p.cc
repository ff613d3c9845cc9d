// "mkdir -p" with the mode and owner of the new directories.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "volume/vemo_fs.h"

namespace {

// stat follows links, so a symbolic link to a directory counts as a directory.
bool IsDir(const char *szPath)
{
    struct stat st;
    return stat(szPath, &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes sure the directory szDir exists. 0, or -1 with errno and the error
// state set.
int ComponentMake(const char *szDir, bool isLast, int replace, bool chown, uid_t uid, gid_t gid,
                  mode_t mode)
{
    struct stat st;
    // A dangling symbolic link fails here and skips the replacement; mkdir then reports EEXIST,
    // IsDir says no, and the call ends in VEMO_FS_ERR_MKDIR.
    if (stat(szDir, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            return 0;
        }
        if (!replace) {
            errno = isLast ? EEXIST : ENOTDIR;
            VLIBC_ERR_SET(isLast ? VEMO_FS_ERR_EXIST : VEMO_FS_ERR_NOTDIR);
            return -1;
        }
        unlink(szDir);
    }
    if (mkdir(szDir, mode) != 0) {
        // Another process may create the directory between the stat and the mkdir. That counts as
        // success, and its owner and mode are left alone.
        if (errno == EEXIST && IsDir(szDir)) {
            return 0;
        }
        VLIBC_ERR_SET(VEMO_FS_ERR_MKDIR);
        return -1;
    }
    // Reached only for a directory made by this call, so existing ones keep their owner.
    if (chown) {
        // By name without following a link: a directory swapped for a
        // symbolic link after mkdir never hands its target to the new owner.
        fchownat(AT_FDCWD, szDir, uid, gid, AT_SYMLINK_NOFOLLOW);
    }
    return 0;
}

} // namespace

// Creates each missing component from left to right and stops at the first failure; directories
// already made by then remain.
int VEMOFSMkdirP(const char *szPath, char **pszEnd, int replace, uid_t uid, gid_t gid, int mode)
{
    if (!szPath) {
        VLIBC_LOG(LOG_ERR, "Invaild Argument (%s)=[%d]", "((void *)0) != szPath", 0);
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    if (!*szPath) {
        VLIBC_LOG(LOG_ERR, "Invaild Argument (%s)=[%d]", "0 != *szPath", 0);
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    char *szCopy = strdup(szPath);
    if (!szCopy) {
        VLIBC_ERR_SET(VLIBC_ERR_MEMORY);
        return -1;
    }
    mode_t oldMask = 0;
    mode_t dirMode = 0777;
    // A mode of -1 means 0777 filtered by the current umask. Any other mode is applied exactly:
    // without clearing the mask, 0755 under a umask of 077 would become 0700.
    if (mode != -1) {
        oldMask = umask(0);
        dirMode = static_cast<mode_t>(mode);
    }
    // With both ids -1 no owner is set; when only one is -1, the effective id of the process
    // stands in for it.
    const bool doChown = !(static_cast<uid_t>(-1) == uid && static_cast<gid_t>(-1) == gid);
    if (doChown) {
        uid = static_cast<uid_t>(-1) == uid ? geteuid() : uid;
        gid = static_cast<gid_t>(-1) == gid ? getegid() : gid;
    }

    int ret = 0;
    // Stepping over a leading slash avoids an empty first component. For "/" alone the loop does
    // not run and the result is 0.
    char *p = szCopy + (*szCopy == '/' ? 1 : 0);
    char *end = p;
    while (*p) {
        char *q = strchrnul(p, '/');
        // A single trailing slash ends the path too: in "/a/b/" the component "b" is already the
        // last.
        const bool isLast = !*q || !q[1];
        const char saved = *q;
        *q = '\0';
        ret = ComponentMake(szCopy, isLast, replace, doChown, uid, gid, dirMode);
        *q = saved;
        end = q;
        if (ret != 0 || isLast) {
            break;
        }
        p = q + 1;
    }

    // Carries the offset over to the caller's string, at the end of the last component tried. If
    // "/a/b/c" fails at "b", *pszEnd points to "/c".
    if (pszEnd) {
        *pszEnd = const_cast<char *>(szPath) + (end - szCopy);
    }
    // The mask belongs to the whole process, so the loop leaves by break rather than return in
    // order to get here.
    if (mode != -1) {
        umask(oldMask);
    }
    free(szCopy);
    return ret;
}
