/*
 * Starts a program with one end of a pipe on its standard streams and returns the other end as a
 * FILE. The mode string picks the direction and the options. The child sets up its streams, closes
 * the pipes of other children and executes the program, while the parent wraps its own end and
 * links an entry into the shared table. VLIBCPclose later finds the pid through that entry. The
 * table lock is held for the fork and again for the insertion, but not in between.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "core/popen_table.h"
#include "core/proc_internal.h"
#include "core/vlibc_err.h"
#include "core/vlibc_proc.h"

namespace {

// The parsed mode string. Direction is seen from the parent: 'r' reads the child's output, 'w'
// feeds its input.
struct PopenMode {
    bool read;
    bool write;
    bool stderrToo;   // B
    bool stderrOnly;  // E
    bool keepCloexec; // e
    bool asOwner;     // p
};

bool ParseMode(const char *mode, PopenMode *out)
{
    PopenMode m = {};
    for (const char *c = mode; *c != '\0'; ++c) {
        switch (*c) {
            case 'r': m.read = true; break;
            case 'w': m.write = true; break;
            case 'B': m.stderrToo = true; break;
            case 'E': m.stderrOnly = true; break;
            case 'e': m.keepCloexec = true; break;
            case 'p': m.asOwner = true; break;
            default: return false;
        }
    }
    // Exactly one of 'r' and 'w' is required; both or neither is rejected.
    if (m.read == m.write) {
        return false;
    }
    *out = m;
    return true;
}

// Puts the pipe end on a standard stream; when it already is that stream it
// only has to survive the exec.
void PipeOnto(int fd, int target)
{
    if (fd == target) {
        VLIBIProcFdInheritable(fd);
    } else {
        dup2(fd, target);
    }
}

[[noreturn]] void RunChild(const char *path, char *const argv[], const PopenMode &m, int childEnd)
{
    bool onStream[3] = {false, false, false};
    if (m.write) {
        PipeOnto(childEnd, 0);
        onStream[0] = true;
    } else {
        if (!m.stderrOnly) {
            PipeOnto(childEnd, 1);
            onStream[1] = true;
        }
        if (m.stderrToo || m.stderrOnly) {
            PipeOnto(childEnd, 2);
            onStream[2] = true;
        }
    }
    // Streams that did not get the pipe go to /dev/null: with mode "rE" the pipe is on 2, so 0 and
    // 1 are redirected.
    int devNull = open("/dev/null", O_RDWR);
    if (devNull >= 0) {
        for (int target = 0; target <= 2; ++target) {
            if (!onStream[target] && devNull != target) {
                dup2(devNull, target);
            }
        }
        // If a standard stream was closed, open may have returned 0, 1 or 2, which is now in use
        // as that stream and must stay open.
        if (devNull > 2) {
            close(devNull);
        }
    }
    // The pipes of the other children stay with the parent.
    for (const VLIBCPopenEntry *node = g_vlibcPopenTable; node != nullptr; node = node->next) {
        int fd = fileno(node->stream);
        // Numbers 0 to 2 are this child's own streams by now, even if the parent had a pipe there.
        if (fd > 2) {
            close(fd);
        }
    }
    if (m.asOwner) {
        VLIBIProcExecAsOwner(path, argv);
    } else {
        execv(path, argv);
    }
    // Reached only when the program could not be started; _exit skips the exit handlers and stdio
    // buffers copied from the parent.
    _exit(127);
}

} // namespace

FILE *VLIBCPopenArgv(const char *path, const char *mode, char *const argv[])
{
    PopenMode m;
    if (path == nullptr || mode == nullptr || argv == nullptr || !ParseMode(mode, &m)) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return nullptr;
    }
    int fds[2];
    // Both ends start close-on-exec, so a program started meanwhile by another thread does not
    // inherit them; dup2 leaves the flag off on the child's streams.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        VLIBC_ERR_SET(VLIBC_ERR_SYSCALL);
        return nullptr;
    }
    int parentEnd = m.read ? fds[0] : fds[1];
    int childEnd = m.read ? fds[1] : fds[0];
    // Allocated before the fork, so that running out of memory cannot leave a started child
    // without an entry.
    VLIBCPopenEntry *node = static_cast<VLIBCPopenEntry *>(calloc(1, sizeof(VLIBCPopenEntry)));
    if (node == nullptr) {
        close(fds[0]);
        close(fds[1]);
        VLIBC_ERR_SET(VLIBC_ERR_MEMORY);
        return nullptr;
    }
    // The child walks the table, so no other thread may be halfway through changing it at the
    // moment of the fork.
    VLIBIPopenTableLock();
    pid_t pid = fork();
    if (pid == 0) {
        RunChild(path, argv, m, childEnd);
    }
    node->pid = pid;
    VLIBIPopenTableUnlock();

    // The parent must give up the child's end: while it held a write end, its own reads would
    // never reach end of file.
    close(childEnd);
    if (pid < 0) {
        close(parentEnd);
        free(node);
        VLIBC_ERR_SET(VLIBC_ERR_FORK);
        return nullptr;
    }
    if (!m.keepCloexec) {
        VLIBIProcFdInheritable(parentEnd);
    }
    node->stream = fdopen(parentEnd, m.read ? "r" : "w");
    if (node->stream == nullptr) {
        close(parentEnd);
        free(node);
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        return nullptr;
    }
    VLIBIPopenTableLock();
    node->next = g_vlibcPopenTable;
    g_vlibcPopenTable = node;
    VLIBIPopenTableUnlock();
    return node->stream;
}
