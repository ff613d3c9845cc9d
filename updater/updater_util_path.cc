// Paths of the patch's and the volume's files.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "updater/updater_util.h"

bool UPDTPathJoin(char *szOut, size_t cbOut, const char *szDir, const char *szName)
{
    int cb = snprintf(szOut, cbOut, "%s/%s", szDir, szName);
    return cb >= 0 && static_cast<size_t>(cb) < cbOut;
}

bool UPDTExists(const char *szPath)
{
    struct stat st;
    return lstat(szPath, &st) == 0;
}

int UPDTFileSync(const char *szPath)
{
    int fd = open(szPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    int rc = fsync(fd);
    close(fd);
    return rc;
}
