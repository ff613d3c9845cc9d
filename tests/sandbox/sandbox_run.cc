// Runs in the fake root. The test process forks a child that enters a new
// mount namespace (unless the run keeps its mounts) and a new PID namespace
// and forks the program: pid 1 there, with a fresh /proc (its /proc/sys read
// only, the appliance's kernel-settings folder over /proc/sys/kernel),
// chrooted into the fake root. The child waits for it, then sends back over
// a pipe the wait status and the mount table the program left behind.
// Meanwhile it answers the seccomp notifications of the program's flock()
// calls, noting each call and, at each release, the locked file's content.
#include "sandbox_appliance.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sandbox {

// The test process's side of one run, owned by a Process. StartCommand fills it, Kill and Running
// read it, and Wait empties the pipe and reaps the child, after which done is true and infoFd is
// closed.
struct Process::State {
    // Not owned. Wait reaches through it for the log listener, the root path and the sandbox's own
    // mounts, so the appliance must outlive the Process.
    Appliance::Impl *app = nullptr;
    int runId = 0;
    // The child is the forked helper, which Wait reaps. The program is that helper's own child,
    // and its number is the one valid in the test process's PID namespace, not the 1 it sees
    // itself.
    pid_t child = -1;
    pid_t program = -1;
    // Read end of the pipe from the child. The order on it is fixed: a Header, the raw wait status
    // as an int, then mountinfo text up to end of file.
    int infoFd = -1;
    bool done = false;
    std::string outPath, errPath, locksPath;
};

namespace {

// First record on the pipe, sent as raw bytes. Both ends are forks of one process, so the layout
// agrees.
struct Header {
    pid_t program;
    // Stays 0 when the namespace could not be looked up.
    ino_t nsInode;
};

// Repeats after short writes and EINTR. False means an error or a write that took nothing, and
// part of the data may have gone out by then.
bool WriteAll(int fd, const void *data, size_t size)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads errno, so it has to be called before anything else can change it. The text lands in the
// run's error file. A failure before the Header is sent makes StartCommand throw with that text,
// while one in RunProgram looks like a program that exited with 127.
void ChildFail(int errFd, const char *what)
{
    char buf[512];
    int n = snprintf(buf, sizeof buf, "sandbox: %s: %s\n", what, strerror(errno));
    if (n > 0) {
        WriteAll(errFd, buf, static_cast<size_t>(n));
    }
    // Skips the exit handlers and stdio buffers that the fork copied from the test process, which
    // exit() would run and flush a second time.
    _exit(127);
}

// Everything the child needs, made before the fork: after it only system
// calls run.
struct Launch {
    std::string root, kernelDir, proc, procSys, procKernel;
    std::string procDevices; // host file bound over /proc/devices, "" for none
    std::string execPath, cwd, inPath, outPath, errPath, locksPath;
    std::vector<std::string> argvStore, envStore;
    // Pointers into argvStore and envStore, each list ended by a null pointer. The stores must not
    // change once these are filled, and a copied Launch would still point into the original.
    std::vector<char *> argv, envp;
    bool keepMounts = false;
    bool traceLocks = false;
    int goFd = -1; // the program waits for one byte here before it starts
};

// Every flock() of the program and its children goes to the supervisor.
int InstallLockFilter()
{
    // The architecture is tested first because call numbers mean something only within one
    // architecture. On x86-64 the first jump skips the ALLOW below it. The second jump falls
    // through to USER_NOTIF for flock and skips one step to the last ALLOW for other calls.
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_flock, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    // With the NEW_LISTENER flag the call returns the descriptor on which notifications arrive, or
    // -1. As no_new_privs is not set, it needs CAP_SYS_ADMIN. The filter survives execve and is
    // inherited over fork, which is how the program's children are covered.
    return static_cast<int>(
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &prog));
}

// Passes a copy of the descriptor as SCM_RIGHTS data; the sender still has to close its own.
void SendFd(int sock, int fd)
{
    // One byte of ordinary data goes along so that the receiver's recvmsg returns 1, which tells a
    // message from the 0 of a closed socket.
    char byte = 0;
    iovec iov{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr *c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &fd, sizeof fd);
    // If the receiver is gone, MSG_NOSIGNAL turns the SIGPIPE into a plain error.
    sendmsg(sock, &msg, MSG_NOSIGNAL);
}

// Returns -1 when the other end closes without sending, as happens when the filter could not be
// installed. The caller then owns no descriptor and goes on without noting locks.
int ReceiveFd(int sock)
{
    char byte;
    iovec iov{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    if (recvmsg(sock, &msg, MSG_CMSG_CLOEXEC) <= 0) {
        return -1;
    }
    cmsghdr *c = CMSG_FIRSTHDR(&msg);
    if (!c || c->cmsg_type != SCM_RIGHTS) {
        return -1;
    }
    int fd;
    memcpy(&fd, CMSG_DATA(c), sizeof fd);
    return fd;
}

// Appends `data` escaped (backslash, tab, newline, NUL) to buf at *len.
void AppendEscaped(char *buf, size_t cap, size_t *len, const char *data, size_t size)
{
    // Keeps room for a two-character escape, so no pair is cut in half; input that no longer fits
    // is dropped. As both separators are escaped, a tab or newline in a record is a real
    // separator. Example: the three bytes a, tab, b become the four characters a, backslash, t, b.
    for (size_t i = 0; i < size && *len + 2 < cap; ++i) {
        char c = data[i];
        const char *esc = c == '\\'   ? "\\\\"
                          : c == '\t' ? "\\t"
                          : c == '\n' ? "\\n"
                          : c == '\0' ? "\\0"
                                      : nullptr;
        if (esc) {
            buf[(*len)++] = esc[0];
            buf[(*len)++] = esc[1];
        } else {
            buf[(*len)++] = c;
        }
    }
}

// One line per flock(): "OPERATION<TAB>PATH<TAB>CONTENT".
void NoteLockCall(const Launch &l, int out, pid_t pid, int fd, int op)
{
    // The caller is suspended in its flock() while this runs, so the descriptor can be looked up
    // through the supervisor's own /proc. That link shows the path as seen from outside the
    // chroot, with the fake root in front.
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/%d/fd/%d", pid, fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) {
        return;
    }
    path[n] = '\0';
    // The character after the prefix must be a slash, or with the root /x/root a file /x/root2/f
    // would pass. A match such as /x/root/tmp/f is noted as /tmp/f.
    size_t rootLen = l.root.size();
    if (strncmp(path, l.root.c_str(), rootLen) != 0 || path[rootLen] != '/') {
        return; // not a file of the fake root
    }
    static char line[16384];
    size_t len = static_cast<size_t>(snprintf(line, sizeof line, "%d\t", op));
    // The limit of two bytes below the buffer's size holds room for the tab and the newline that
    // are added without a check.
    AppendEscaped(line, sizeof line - 2, &len, path + rootLen, strlen(path + rootLen));
    line[len++] = '\t';
    // At a release the content is read before the kernel carries out the unlock, so it is what the
    // program leaves for the next holder. At most the first 4096 bytes are taken; for other
    // operations the field stays empty.
    if (op & LOCK_UN) {
        static char content[4096];
        // Opening through the link makes a new open file, so neither the program's file position
        // nor its lock is touched by the read and the close.
        int file = open(link, O_RDONLY | O_CLOEXEC);
        ssize_t got = file >= 0 ? pread(file, content, sizeof content, 0) : -1;
        if (file >= 0) {
            close(file);
        }
        if (got > 0) {
            AppendEscaped(line, sizeof line - 2, &len, content, static_cast<size_t>(got));
        }
    }
    line[len++] = '\n';
    WriteAll(out, line, len);
}

// Answers the notifications until the program has exited: each flock() is
// noted, then carried out as the program asked.
void SuperviseLocks(const Launch &l, int listener, pid_t program)
{
    int out = open(l.locksPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // The pidfd turns readable when the program exits but does not reap it, which leaves the wait
    // status to RunChild. If it cannot be had, poll below watches the listener alone and wakes
    // every 20 ms.
    int exited = static_cast<int>(syscall(SYS_pidfd_open, program, 0));
    seccomp_notif_sizes sizes{};
    // The running kernel's structures may be larger than those of the headers, so the buffers are
    // cleared and bounded by the sizes it reports.
    syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes);
    alignas(seccomp_notif) static char reqBuf[4096];
    alignas(seccomp_notif_resp) static char respBuf[4096];
    if (sizes.seccomp_notif > sizeof reqBuf || sizes.seccomp_notif_resp > sizeof respBuf) {
        return;
    }
    auto *req = reinterpret_cast<seccomp_notif *>(reqBuf);
    auto *resp = reinterpret_cast<seccomp_notif_resp *>(respBuf);
    for (;;) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {exited, POLLIN, 0}};
        if (poll(fds, exited >= 0 ? 2 : 1, exited >= 0 ? -1 : 20) < 0 && errno != EINTR) {
            break;
        }
        if (fds[0].revents & POLLIN) {
            // The kernel refuses a receive buffer that is not zeroed.
            memset(reqBuf, 0, sizes.seccomp_notif);
            // Receiving fails when the caller was killed after the poll; the loop then just polls
            // again.
            if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, req) != 0) {
                continue;
            }
            NoteLockCall(l, out, static_cast<pid_t>(req->pid), static_cast<int>(req->data.args[0]),
                         static_cast<int>(req->data.args[1]));
            memset(respBuf, 0, sizes.seccomp_notif_resp);
            resp->id = req->id;
            // The kernel itself carries out the flock(), so a call that blocks holds up the
            // program and not this loop. The record is written before the outcome is known, so
            // failed attempts are noted too.
            resp->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
            ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, resp);
            // Waiting notifications are served before the exit is looked at.
            continue;
        }
        // The listener hangs up once no process uses the filter any more.
        if (fds[0].revents & (POLLHUP | POLLERR)) {
            break;
        }
        if (exited >= 0 ? (fds[1].revents & POLLIN) != 0
                        : waitid(P_PID, static_cast<id_t>(program), nullptr,
                                 WEXITED | WNOHANG | WNOWAIT) == 0 &&
                              kill(program, 0) != 0) {
            break;
        }
    }
    if (exited >= 0) {
        close(exited);
    }
    if (out >= 0) {
        close(out);
    }
}

// Becomes pid 1 of the new namespace. The host paths are opened and mounted first, then comes the
// chroot, then the lock filter, and last the wait for the go byte and the exec.
[[noreturn]] void RunProgram(const Launch &l, int lockSock)
{
    // A fork clears this setting, so the one made in RunChild does not cover the program. With it
    // the program dies when its supervisor does.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int in = open(l.inPath.empty() ? "/dev/null" : l.inPath.c_str(), O_RDONLY);
    int out = open(l.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(l.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) {
        _exit(127);
    }
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (in > 2) {
        close(in);
    }
    if (out > 2) {
        close(out);
    }
    if (err > 2) {
        close(err);
    }
    // A proc mount shows the PID namespace of the process that mounts it, so this has to happen
    // here and not in RunChild, which stays in the old one.
    if (mount("proc", l.proc.c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        ChildFail(2, "mount proc");
    }
    if (!l.procDevices.empty() && mount(l.procDevices.c_str(), (l.proc + "/devices").c_str(),
                                        nullptr, MS_BIND, nullptr) != 0) {
        ChildFail(2, "bind /proc/devices");
    }
    // This machine's other sysctls stay read only; the appliance's kernel
    // settings are a writable folder of the sandbox.
    if (mount(l.procSys.c_str(), l.procSys.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, l.procSys.c_str(), nullptr,
              MS_BIND | MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        ChildFail(2, "read-only /proc/sys");
    }
    // Has to follow the two mounts above: a plain bind of /proc/sys does not carry mounts below it
    // and would hide this one. Being a mount of its own, it stays writable on top of the read-only
    // tree. The two steps above are needed because a first bind ignores MS_RDONLY.
    if (mount(l.kernelDir.c_str(), l.procKernel.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        ChildFail(2, "bind kernel settings");
    }
    if (chroot(l.root.c_str()) != 0) {
        ChildFail(2, "chroot");
    }
    // After the chroot, so that cwd is looked up in the fake root and the working folder does not
    // stay outside it.
    if (chdir(l.cwd.c_str()) != 0) {
        ChildFail(2, "chdir into the working folder");
    }
    // Blocked signals pass through fork and execve, so a mask set in the test process would
    // otherwise reach the program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // RunChild waits in ReceiveFd at this point. Closing the socket releases it even when no
    // listener was sent.
    if (lockSock >= 0) {
        int listener = InstallLockFilter();
        if (listener >= 0) {
            SendFd(lockSock, listener);
            close(listener);
        }
        close(lockSock);
    }
    // The test process first notes the run with the log listener, so that no
    // line the program logs can arrive before its run is known.
    char go = 0;
    // End of file ends the wait as well, so the program does not hang if the test process closes
    // its end without a byte.
    while (read(l.goFd, &go, 1) < 0 && errno == EINTR) {
    }
    close(l.goFd);
    // The path is used as it stands, with no search in PATH, and is resolved inside the fake root.
    execve(l.execPath.c_str(), l.argv.data(), l.envp.data());
    ChildFail(2, "exec");
    _exit(127);
}

// The helper between test and program. It sends the Header, supervises the locks, reaps the
// program, and then sends status and mount table in the order Wait reads them.
[[noreturn]] void RunChild(const Launch &l, int infoFd)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        signal(sig, SIG_DFL);
    }
    // Opened first so that the failures below have a place to be reported.
    int errFd = open(l.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // In a namespace of its own the run's mounts vanish with its last process. With keepMounts
    // they land in the test process's namespace and stay for later runs.
    if (!l.keepMounts && unshare(CLONE_NEWNS) != 0) {
        ChildFail(errFd, "unshare mount namespace");
    }
    // Moves only later children into the new namespace; the first one forked becomes its pid 1.
    if (unshare(CLONE_NEWPID) != 0) {
        ChildFail(errFd, "unshare pid namespace");
    }
    int lockSock[2] = {-1, -1};
    if (l.traceLocks && socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, lockSock) != 0) {
        ChildFail(errFd, "socketpair");
    }
    pid_t pid = fork();
    if (pid < 0) {
        ChildFail(errFd, "fork");
    }
    if (pid == 0) {
        close(infoFd);
        close(errFd);
        if (lockSock[0] >= 0) {
            close(lockSock[0]);
        }
        RunProgram(l, lockSock[1]);
    }
    close(errFd);
    Header h{pid, 0};
    // Looked up after the fork, as the link has a value only once the namespace has its first
    // process. /proc/self/ns/pid would name the old namespace.
    struct stat st;
    if (stat("/proc/self/ns/pid_for_children", &st) == 0) {
        h.nsInode = st.st_ino;
    }
    // Must go out before the supervising starts: StartCommand gives the go byte only after reading
    // it, and supervising lasts until the program ends.
    WriteAll(infoFd, &h, sizeof h);
    if (lockSock[0] >= 0) {
        // While this copy of the program's end stays open, ReceiveFd could not see the socket
        // close and would wait forever after a failed filter.
        close(lockSock[1]);
        int listener = ReceiveFd(lockSock[0]);
        close(lockSock[0]);
        if (listener >= 0) {
            SuperviseLocks(l, listener, pid);
            close(listener);
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    WriteAll(infoFd, &status, sizeof status);
    // Read after the program has ended and while this process still holds the namespace, so it
    // shows what the program left mounted.
    int mi = open("/proc/self/mountinfo", O_RDONLY);
    char buf[8192];
    ssize_t n;
    while (mi >= 0 && (n = read(mi, buf, sizeof buf)) > 0) {
        WriteAll(infoFd, buf, static_cast<size_t>(n));
    }
    // The run's /proc, with the mounts on it, would otherwise stay in the test process's
    // namespace. It is detached after the table was sent, so Wait finds the same sandbox mounts in
    // both modes.
    if (l.keepMounts) {
        umount2(l.proc.c_str(), MNT_DETACH);
    }
    _exit(0);
}

// Reads back what NoteLockCall wrote. A missing file, as in a run without lock tracing, gives an
// empty list. A last line without its newline is dropped, and a line with fewer than two tabs is
// skipped. Example: 8, tab, /tmp/f, tab, ok gives a release (LOCK_UN is 8) of /tmp/f with the
// content ok.
std::vector<LockCall> ParseLockCalls(const std::string &path)
{
    std::vector<LockCall> calls;
    std::string text;
    try {
        text = ReadHostFile(path);
    } catch (const std::runtime_error &) {
        return calls;
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            break;
        }
        std::string line = text.substr(start, end - start);
        start = end + 1;
        size_t t1 = line.find('\t');
        size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
        if (t2 == std::string::npos) {
            continue;
        }
        LockCall call;
        call.operation = atoi(line.substr(0, t1).c_str());
        call.path = UnescapeField(line.substr(t1 + 1, t2 - t1 - 1));
        call.content = UnescapeField(line.substr(t2 + 1));
        calls.push_back(std::move(call));
    }
    return calls;
}

// False also when the pipe ends before size bytes came, which is how a child that died early is
// noticed.
bool ReadAll(int fd, void *data, size_t size)
{
    char *p = static_cast<char *>(data);
    while (size > 0) {
        ssize_t n = read(fd, p, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

Process::Process(std::unique_ptr<State> state) : state_(std::move(state)) {}
Process::Process(Process &&) noexcept = default;
Process &Process::operator=(Process &&) noexcept = default;

Process::~Process()
{
    // A moved-from Process has no state. Otherwise an unfinished run is killed and waited for, so
    // that no process, pipe or open log run is left, and errors are swallowed because a destructor
    // must not throw.
    if (state_ && !state_->done) {
        Kill(SIGKILL);
        try {
            Wait();
        } catch (...) {
        }
    }
}

pid_t Process::Pid() const { return state_->program; }

bool Process::Running()
{
    if (state_->done) {
        return false;
    }
    // The Header was consumed by StartCommand, so the pipe stays silent until the status arrives
    // or the child dies. Both make poll return 1, and a timeout of 0 keeps this from blocking.
    pollfd p{state_->infoFd, POLLIN, 0};
    return poll(&p, 1, 0) == 0;
}

// The program is pid 1 of its namespace, so a signal it has no handler for is ignored, apart from
// SIGKILL and SIGSTOP. The check for a positive pid matters because kill() with -1 addresses every
// process it may signal.
void Process::Kill(int sig)
{
    if (!state_->done && state_->program > 0) {
        kill(state_->program, sig);
    }
}

RunResult Process::Wait()
{
    State &s = *state_;
    if (s.done) {
        Throw("the run was already waited for");
    }
    RunResult r;
    int status = 0;
    bool haveStatus = ReadAll(s.infoFd, &status, sizeof status);
    std::string mountinfo;
    char buf[8192];
    ssize_t n;
    // The pipe is drained before waitpid: a child blocked on a full pipe would never exit.
    while ((n = read(s.infoFd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            mountinfo.append(buf, static_cast<size_t>(n));
        }
    }
    close(s.infoFd);
    int childStatus;
    while (waitpid(s.child, &childStatus, 0) < 0 && errno == EINTR) {
    }
    // Set before the steps below that can throw, so that the destructor does not wait a second
    // time.
    s.done = true;
    r.log = s.app->syslog->EndRun(s.runId);
    r.out = ReadHostFile(s.outPath);
    r.err = ReadHostFile(s.errPath);
    r.locks = ParseLockCalls(s.locksPath);
    // Thrown only now, when the child is reaped and the log run is closed. The error file holds
    // the text of ChildFail, if it wrote one.
    if (!haveStatus) {
        Throw("the sandbox run failed: " + r.err);
    }
    if (WIFEXITED(status)) {
        r.status = WEXITSTATUS(status);
        // Gives negative exit values back: exit(-1) arrives as status 255 and code -1.
        r.code = static_cast<signed char>(r.status);
    } else if (WIFSIGNALED(status)) {
        r.signal = WTERMSIG(status);
        // The shell's convention: SIGKILL, 9, becomes 137.
        r.status = r.code = 128 + r.signal;
    }
    // The mounts of the fake root that neither the sandbox nor the run's
    // /proc made.
    std::vector<std::pair<std::string, std::string>> own = s.app->ownMounts;
    own.emplace_back("/proc", "proc");
    own.emplace_back("/proc/sys", "proc");
    own.emplace_back("/proc/sys/kernel", "tmpfs");
    if (!s.app->procDevices.empty()) {
        own.emplace_back("/proc/devices", "tmpfs");
    }
    for (MountEntry &e : ParseMountInfo(mountinfo, s.app->root)) {
        // Each expected mount is struck off once. If the program mounts a second proc on /proc,
        // the first entry is dropped and the second is reported. Mounts kept by earlier runs are
        // reported too.
        auto it = std::find(own.begin(), own.end(), std::make_pair(e.target, e.fstype));
        if (it != own.end()) {
            own.erase(it);
            continue;
        }
        r.mounts.push_back(std::move(e));
    }
    return r;
}

// Returns once the program's pid is known and it has been told to go, not when it ends. The
// strings are completed before the fork, and the caller gets a Process that must be waited for or
// destroyed.
Process Appliance::StartCommand(const std::vector<std::string> &argvIn, const RunOptions &options)
{
    Impl &a = *impl_;
    if (argvIn.empty()) {
        Throw("empty command line");
    }
    auto state = std::make_unique<Process::State>();
    state->app = &a;
    state->runId = a.nextRun++;
    std::string prefix = a.runsDir + "/" + std::to_string(state->runId);
    state->outPath = prefix + ".out";
    state->errPath = prefix + ".err";
    state->locksPath = prefix + ".locks";
    // Created up front so that reading them back works even when the child fails before opening
    // them.
    WriteHostFile(state->outPath, "", 0644);
    WriteHostFile(state->errPath, "", 0644);

    Launch l;
    l.root = a.root;
    l.kernelDir = a.kernelDir;
    l.proc = a.root + "/proc";
    l.procSys = a.root + "/proc/sys";
    l.procKernel = a.root + "/proc/sys/kernel";
    l.procDevices = a.procDevices;
    l.execPath = argvIn[0];
    l.cwd = options.cwd;
    l.outPath = state->outPath;
    l.errPath = state->errPath;
    l.keepMounts = options.keepMounts;
    l.traceLocks = options.traceLocks;
    l.locksPath = state->locksPath;
    if (!options.stdinText.empty()) {
        l.inPath = prefix + ".in";
        WriteHostFile(l.inPath, options.stdinText, 0644);
    }
    l.argvStore = argvIn;
    // Changes only the name the program sees; the file executed remains the first element of the
    // command line.
    if (!options.argv0.empty()) {
        l.argvStore[0] = options.argv0;
    }
    // Built from nothing, so the test process's own environment does not leak in. The caller's
    // entries are appended and do not replace these: a second PATH stands beside the first.
    l.envStore = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/root", "LANG=C", "TERM=dumb"};
    l.envStore.insert(l.envStore.end(), options.env.begin(), options.env.end());
    // Pointers are taken only when both stores are complete, as a later insertion could move the
    // strings.
    for (std::string &s : l.argvStore) {
        l.argv.push_back(s.data());
    }
    l.argv.push_back(nullptr);
    for (std::string &s : l.envStore) {
        l.envp.push_back(s.data());
    }
    l.envp.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        ThrowErrno("pipe");
    }
    int go[2];
    if (pipe2(go, O_CLOEXEC) != 0) {
        close(fds[0]);
        close(fds[1]);
        ThrowErrno("pipe");
    }
    l.goFd = go[0];
    pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        close(go[0]);
        close(go[1]);
        ThrowErrno("fork");
    }
    if (child == 0) {
        close(fds[0]);
        // With a copy of the write end left here, the program could never see the go pipe close.
        close(go[1]);
        RunChild(l, fds[1]);
    }
    // The child must hold the last write end, or the reads in Wait would not reach end of file.
    close(fds[1]);
    close(go[0]);
    state->child = child;
    state->infoFd = fds[0];
    Header h{};
    // Blocks until the child has forked the program. If it gave up before that, it is reaped here
    // and its message goes into the exception.
    if (!ReadAll(fds[0], &h, sizeof h)) {
        close(fds[0]);
        close(go[1]);
        int st;
        waitpid(child, &st, 0);
        state->done = true;
        Throw("the sandbox run did not start: " + ReadHostFile(state->errPath));
    }
    state->program = h.program;
    a.syslog->BeginRun(state->runId, h.program, h.nsInode);
    char byte = 1;
    // The result changes nothing, as the close that follows ends the program's wait too.
    if (write(go[1], &byte, 1) != 1) {
    }
    close(go[1]);
    return Process(std::move(state));
}

RunResult Appliance::RunCommand(const std::vector<std::string> &argv, const RunOptions &options)
{
    return StartCommand(argv, options).Wait();
}

Process Appliance::Start(const std::vector<std::string> &args, const RunOptions &options)
{
    std::vector<std::string> argv = {ProgramPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return StartCommand(argv, options);
}

RunResult Appliance::Run(const std::vector<std::string> &args, const RunOptions &options)
{
    return Start(args, options).Wait();
}

// --- results ---

const LogLine *RunResult::FindLog(std::string_view text) const
{
    // Compares whole strings and returns the first match. The pointer goes into this result's log,
    // so it must not outlive the result.
    for (const LogLine &l : log) {
        if (l.message == text || l.text == text) {
            return &l;
        }
    }
    return nullptr;
}

bool RunResult::Logged(std::string_view text) const { return FindLog(text) != nullptr; }

// Looks for a part of the text, unlike FindLog; an empty part matches every line.
std::vector<const LogLine *> RunResult::LogContaining(std::string_view part) const
{
    std::vector<const LogLine *> out;
    for (const LogLine &l : log) {
        if (l.text.find(part) != std::string::npos) {
            out.push_back(&l);
        }
    }
    return out;
}

std::string RunResult::LogText() const
{
    std::string out;
    for (const LogLine &l : log) {
        out += '<';
        // The OR gives the protocol's number when the facility is held in its shifted form:
        // user.err is 8 | 3, printed as <11>.
        out += std::to_string(l.facility | l.priority);
        out += "> ";
        out += l.text;
        out += '\n';
    }
    return out;
}

// One entry for each noted release, in order, with the content just before it. A lock dropped by
// closing the file makes no flock() call and leaves no entry.
std::vector<std::string> RunResult::LockedWrites(std::string_view path) const
{
    std::vector<std::string> out;
    for (const LockCall &c : locks) {
        if (c.path == path && (c.operation & LOCK_UN)) {
            out.push_back(c.content);
        }
    }
    return out;
}

int RunResult::LockTries(std::string_view path) const
{
    int n = 0;
    for (const LockCall &c : locks) {
        // Counts attempts, successful or not. LOCK_EX | LOCK_NB is 6 and has the bit 2, while
        // shared locks (1) and releases (8) do not.
        if (c.path == path && (c.operation & LOCK_EX)) {
            ++n;
        }
    }
    return n;
}

// The target is a path inside the fake root and must match exactly; with several mounts on one
// place the first in the table is returned.
const MountEntry *RunResult::MountAt(std::string_view target) const
{
    for (const MountEntry &m : mounts) {
        if (m.target == target) {
            return &m;
        }
    }
    return nullptr;
}

} // namespace sandbox
