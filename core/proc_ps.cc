/*
 * Lists the directories of /proc, turns their names into pids and keeps the processes whose
 * command line or stat text holds the given name. With an array it fills in up to maxPids pids and
 * returns how many; without one it stops at the first match and returns 1. On the host, a second
 * filter drops container processes.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_proc.h"
#include "core/vlibc_szlist.h"

namespace {

// The pid of a /proc entry, or 0 for entries that are not processes.
unsigned EntryPid(const char *name)
{
    // Seven characters and a NUL are kept, so "1234567" still fits; a name without leading digits,
    // such as "self", converts to 0 and is skipped.
    char buf[8];
    strncpy(buf, name, sizeof(buf) - 1);
    buf[sizeof(buf) - 1] = '\0';
    errno = 0;
    long pid = strtol(buf, nullptr, 10);
    if (pid <= 0 || errno == ERANGE || errno == EINVAL) {
        return 0;
    }
    return static_cast<unsigned>(pid);
}

} // namespace

int VLIBCProcPs(const char *name, int *pids, int maxPids)
{
    if (name == nullptr || (pids != nullptr && maxPids < 1)) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        VLIBC_LOG(LOG_ERR, "Bad parameters");
        return -1;
    }
    VLIBSzList *list = VLIBCSzListAlloc(512);
    if (list == nullptr) {
        VLIBC_ERR_SET(VLIBC_ERR_MEMORY);
        VLIBC_LOG(LOG_ERR, "Fail to allocate list");
        return -1;
    }
    // The list is passed by address, so the pointer held here may change during the call; later
    // uses and the free must go through list.
    if (VLIBCFileEnumDir("/proc", nullptr, &list, VLIBC_FILE_ENUM_DIR) < 0) {
        VLIBC_LOG(LOG_ERR, "Fail to enum /proc");
        VLIBCSzListFree(list);
        return -1;
    }
    // On the host, processes inside containers are not counted.
    bool onHost = VLIBCProcIsOutsideContainer(1) == 1;
    int count = 0;
    for (int i = 0; i < list->nItem; ++i) {
        unsigned pid = EntryPid(VLIBCSzListGet(list, i));
        if (pid == 0 || !VLIBCProcMatchName(pid, name)) {
            continue;
        }
        // The cheap tests come first: this one opens another file per process.
        if (onHost && !VLIBCProcIsOutsideContainer(static_cast<pid_t>(pid))) {
            continue;
        }
        if (pids == nullptr) {
            count = 1;
            break;
        }
        pids[count++] = static_cast<int>(pid);
        if (count == maxPids) {
            break;
        }
    }
    VLIBCSzListFree(list);
    return count;
}
