// Resource locks of the high-availability package under "/tmp/ha/".
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ha/ha_lock.h"
#include "ha/ha_log.h"
#include "ha/ha_node.h"

namespace {

const char kLockDir[] = "/tmp/ha/";

// An id without a row here has no lock file, and HAResourceLock refuses it.
const struct {
    int id;
    const char *szPath;
} kLocks[] = {
    {HA_LOCK_SPACE, "/tmp/ha/.ha.space.lock"},
    {HA_LOCK_HDINFOSET, "/tmp/ha/.ha.hdinfoset.lock"},
    {HA_LOCK_MDINFOSET, "/tmp/ha/.ha.mdinfoset.lock"},
    {HA_LOCK_IFINFOSET, "/tmp/ha/.ha.ifinfoset.lock"},
    {HA_LOCK_NODEINFOSET, "/tmp/ha/.ha.nodeinfoset.lock"},
    {HA_LOCK_UPGRADE, "/tmp/ha/.ha.upgrade.lock"},
    {HA_LOCK_VEMOLOG_SEND, "/tmp/ha/.ha.vemolog.send.lock"},
    {HA_LOCK_SPACE_CHECK_TASK, "/tmp/ha/.ha.space.check.task.lock"},
    {HA_LOCK_LOAD_OVERVIEW, "/tmp/ha/.ha.load_overview.lock"},
    {HA_LOCK_LOAD_SPACE, "/tmp/ha/.ha.load_space.lock"},
    {HA_LOCK_CRM_OPERATION, "/tmp/ha/.ha.crm_operation.lock"},
    {HA_LOCK_DISK_INFO, "/tmp/ha/.ha.disk_info.lock"},
    {HA_LOCK_HB_OPERATION, "/tmp/ha/.ha.hb_operation.lock"},
    {HA_LOCK_USER_ACTION_IMPACT_CONF, "/tmp/ha/.ha.user_action_impact_conf.lock"},
    {HA_LOCK_HOTSPARE_CONF, "/tmp/ha/.ha.hotspare_conf.lock"},
    {HA_LOCK_SWITCHOVER_CHECK, "/tmp/ha/.ha.switchover.check.lock"},
};

// The lock folder lives in world-writable /tmp: only a real folder of ours
// (no link, owned by root or by us, not writable by others) holds lock files.
bool LockDirTrusted()
{
    struct stat st;
    if (lstat(kLockDir, &st) != 0 || !S_ISDIR(st.st_mode) ||
        (st.st_uid != 0 && st.st_uid != geteuid()) || (st.st_mode & S_IWOTH) != 0) {
        HA_LOG_ERR("Untrusted lock folder %s", kLockDir);
        return false;
    }
    return true;
}

// The lock file opened read-write, created when missing, never truncated and
// never through a link.
FILE *OpenLockFile(const char *szPath)
{
    // Close-on-exec matters for the lock itself: a tool started meanwhile would share the open
    // file, and with it the flock, and could keep it held after this process has ended.
    int fd = open(szPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        return nullptr;
    }
    FILE *fp = fdopen(fd, "r+");
    if (fp == nullptr) {
        // fdopen takes the descriptor over only when it succeeds, so on failure it is still ours
        // to close.
        close(fd);
    }
    return fp;
}

} // namespace

int HAResourceLockIndex(int id)
{
    for (size_t i = 0; i < sizeof(kLocks) / sizeof(kLocks[0]); ++i) {
        if (kLocks[i].id == id) {
            return (int)i;
        }
    }
    return -1;
}

// Returns 0 with the exclusive lock held and the open stream in *pFile, which the caller gives
// back through HAResourceUnlock. Any failure past the null check leaves *pFile null. The pointer
// must be initialised before the call, since an unknown id closes whatever stream it holds.
int HAResourceLock(FILE **pFile, int id, int retries)
{
    if (pFile == nullptr) {
        HA_LOG_ERR("Error parameter");
        return -1;
    }
    int row = HAResourceLockIndex(id);
    if (row < 0) {
        HA_LOG_ERR("Error file lock type : %d", id);
        if (*pFile != nullptr) {
            fclose(*pFile);
            *pFile = nullptr;
        }
        return -1;
    }
    // The folder normally exists already. Another mkdir failure is only logged, because the folder
    // check that follows decides whether a lock file may be opened.
    if (mkdir(kLockDir, 0755) != 0 && errno != EEXIST) {
        HA_LOG_ERR("mkdir failed %s", strerror(errno));
    }
    *pFile = LockDirTrusted() ? OpenLockFile(kLocks[row].szPath) : nullptr;
    if (*pFile == nullptr) {
        HA_LOG_ERR("failed to fopen %s, errno=%m", kLocks[row].szPath);
        return -1;
    }
    // The first try does not count as a retry: with retries 10 there are up to 11 tries and 10
    // one-second waits, and with 0 a busy lock fails at once.
    for (int tried = 0; flock(fileno(*pFile), LOCK_EX | LOCK_NB) != 0; ++tried) {
        if (tried == retries) {
            fclose(*pFile);
            *pFile = nullptr;
            return -1;
        }
        HASleep(1);
    }
    return 0;
}

// A null stream gives -1 and changes nothing, so it can be called after a lock that was never
// obtained. Closing comes last because flock needs the descriptor.
int HAResourceUnlock(FILE **pFile)
{
    if (pFile == nullptr || *pFile == nullptr) {
        return -1;
    }
    if (flock(fileno(*pFile), LOCK_UN) != 0) {
        HA_LOG_ERR("failed to unlock, errno=%m");
    }
    fclose(*pFile);
    *pFile = nullptr;
    return 0;
}
