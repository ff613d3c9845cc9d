// The working folder of the upgrade run: the remembered folder and the
// updater folder by its absolute path.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "core/vlibc_err.h"
#include "updater/updater_run_end.h"
#include "updater/updater_settings.h"

// Keeps the current folder as an open descriptor, which ReturnAndFinish later goes back to and
// closes, then replaces the updater folder's name with the path getcwd reports.
bool UPDTRunFolderTake(UPDT_RUN_END *pEnd)
{
    int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        VLIBC_LOG(LOG_ERR, "fail to open current directory. errno=%d, %s", errno, strerror(errno));
        return UPDTRunFail(pEnd, UPDT_EXIT_CWD_OPEN, 'A', UPDT_RUN_TAIL);
    }
    if (pEnd->fdCwd >= 0) {
        close(pEnd->fdCwd);
    }
    pEnd->fdCwd = fd;
    // Sized like szUpdaterDir so the memcpy below can copy the whole array; getcwd fails for a
    // path over 255 characters.
    char szCwd[sizeof(szUpdaterDir)];
    if (chdir(szUpdaterDir) != 0 || !getcwd(szCwd, sizeof(szCwd))) {
        VLIBC_LOG(LOG_ERR, "fail to chdir, errno = %d, %s", errno, strerror(errno));
        return UPDTRunFail(pEnd, UPDT_EXIT_UPDATER_DIR, 'A', UPDT_RUN_PLAIN);
    }
    memcpy(szUpdaterDir, szCwd, sizeof(szUpdaterDir));
    return true;
}
