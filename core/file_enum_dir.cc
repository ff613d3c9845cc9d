/*
 * Adds the names in one directory to the caller's list, filtered by file type and an optional
 * pattern. Each entry passes the path, type and pattern tests in turn, and a miss skips that entry
 * without ending the scan. Subdirectories are not entered.
 */
#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_szlist.h"

// Whether an entry of this type is listed: directories with 0x40, regular
// files with 0x80, both when neither bit is set.
static bool TypeWanted(mode_t mode, int flags)
{
    int kinds = flags & (VLIBC_FILE_ENUM_DIR | VLIBC_FILE_ENUM_REG);
    if (kinds == 0) {
        kinds = VLIBC_FILE_ENUM_DIR | VLIBC_FILE_ENUM_REG;
    }
    return ((kinds & VLIBC_FILE_ENUM_DIR) && S_ISDIR(mode)) ||
           ((kinds & VLIBC_FILE_ENUM_REG) && S_ISREG(mode));
}

int VLIBCFileEnumDir(const char *szDir, const char *szPattern, VLIBSzList **ppList, int flags)
{
    if (!szDir || !ppList || !*ppList || flags < 0) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    DIR *dir = opendir(szDir);
    if (!dir) {
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        return -1;
    }
    char szPath[4096];
    while (struct dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
            continue;
        }
        int n = snprintf(szPath, sizeof(szPath), "%s/%s", szDir, name);
        struct stat st;
        // A path cut short by the buffer would name some other file, so it is skipped. stat
        // follows links: a link to a directory counts as a directory, and a dangling link is left
        // out.
        if (n < 0 || static_cast<size_t>(n) >= sizeof(szPath) || stat(szPath, &st) < 0) {
            continue;
        }
        if (!TypeWanted(st.st_mode, flags)) {
            continue;
        }
        if (szPattern && !VLIBCFileLineMatch(name, szPattern, flags)) {
            continue;
        }
        // The bare name is stored, without szDir in front.
        VLIBCSzListPush(ppList, name);
    }
    closedir(dir);
    // This is the length of the whole list, so names it held before the call are counted too.
    return (*ppList)->nItem;
}
