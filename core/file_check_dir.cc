/*
 * Tells whether an absolute path is a directory, following symbolic links.
 */
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"

int VLIBCFileCheckDir(const char *szPath)
{
    // The length test also turns down "/" itself as a bad parameter.
    if (!szPath || szPath[0] != '/' || strlen(szPath) <= 1) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return 0;
    }
    struct stat st;
    if (stat(szPath, &st) < 0) {
        // A path that does not exist is an ordinary 0 and leaves the error state untouched.
        if (errno != ENOENT) {
            VLIBC_ERR_SET(VLIBC_ERR_STAT);
        }
        return 0;
    }
    return S_ISDIR(st.st_mode) ? 1 : 0;
}
