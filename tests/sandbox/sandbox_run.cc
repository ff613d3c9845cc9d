// Runs in the fake root. The test process forks a child that enters a new
// mount namespace (unless the run keeps its mounts) and a new PID namespace
// and forks the program: pid 1 there, with a fresh /proc (its /proc/sys read
// only, the appliance's kernel-settings folder over /proc/sys/kernel),
// chrooted into the fake root. The child waits for it, then sends back over
// a pipe the wait status and the mount table the program left behind.
#include "sandbox_appliance.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sandbox {

struct Process::State {
    Appliance::Impl *app = nullptr;
    int runId = 0;
    pid_t child = -1;
    pid_t program = -1;
    int infoFd = -1;
    bool done = false;
    std::string outPath, errPath;
};

namespace {

struct Header {
    pid_t program;
    ino_t nsInode;
};

bool WriteAll(int fd, const void *data, size_t size) {
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void ChildFail(int errFd, const char *what) {
    char buf[512];
    int n = snprintf(buf, sizeof buf, "sandbox: %s: %s\n", what, strerror(errno));
    if (n > 0)
        WriteAll(errFd, buf, static_cast<size_t>(n));
    _exit(127);
}

// Everything the child needs, made before the fork: after it only system
// calls run.
struct Launch {
    std::string root, kernelDir, proc, procSys, procKernel;
    std::string execPath, cwd, inPath, outPath, errPath;
    std::vector<std::string> argvStore, envStore;
    std::vector<char *> argv, envp;
    bool keepMounts = false;
};

[[noreturn]] void RunProgram(const Launch &l) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int in = open(l.inPath.empty() ? "/dev/null" : l.inPath.c_str(), O_RDONLY);
    int out = open(l.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(l.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0)
        _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (in > 2)
        close(in);
    if (out > 2)
        close(out);
    if (err > 2)
        close(err);
    if (mount("proc", l.proc.c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        ChildFail(2, "mount proc");
    // This machine's other sysctls stay read only; the appliance's kernel
    // settings are a writable folder of the sandbox.
    if (mount(l.procSys.c_str(), l.procSys.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, l.procSys.c_str(), nullptr,
              MS_BIND | MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        ChildFail(2, "read-only /proc/sys");
    if (mount(l.kernelDir.c_str(), l.procKernel.c_str(), nullptr, MS_BIND, nullptr) != 0)
        ChildFail(2, "bind kernel settings");
    if (chroot(l.root.c_str()) != 0)
        ChildFail(2, "chroot");
    if (chdir(l.cwd.c_str()) != 0)
        ChildFail(2, "chdir into the working folder");
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(l.execPath.c_str(), l.argv.data(), l.envp.data());
    ChildFail(2, "exec");
    _exit(127);
}

[[noreturn]] void RunChild(const Launch &l, int infoFd) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        signal(sig, SIG_DFL);
    int errFd = open(l.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!l.keepMounts && unshare(CLONE_NEWNS) != 0)
        ChildFail(errFd, "unshare mount namespace");
    if (unshare(CLONE_NEWPID) != 0)
        ChildFail(errFd, "unshare pid namespace");
    pid_t pid = fork();
    if (pid < 0)
        ChildFail(errFd, "fork");
    if (pid == 0) {
        close(infoFd);
        close(errFd);
        RunProgram(l);
    }
    close(errFd);
    Header h{pid, 0};
    struct stat st;
    if (stat("/proc/self/ns/pid_for_children", &st) == 0)
        h.nsInode = st.st_ino;
    WriteAll(infoFd, &h, sizeof h);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    WriteAll(infoFd, &status, sizeof status);
    int mi = open("/proc/self/mountinfo", O_RDONLY);
    char buf[8192];
    ssize_t n;
    while (mi >= 0 && (n = read(mi, buf, sizeof buf)) > 0)
        WriteAll(infoFd, buf, static_cast<size_t>(n));
    if (l.keepMounts)
        umount2(l.proc.c_str(), MNT_DETACH);
    _exit(0);
}

bool ReadAll(int fd, void *data, size_t size) {
    char *p = static_cast<char *>(data);
    while (size > 0) {
        ssize_t n = read(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

Process::Process(std::unique_ptr<State> state) : state_(std::move(state)) {}
Process::Process(Process &&) noexcept = default;
Process &Process::operator=(Process &&) noexcept = default;

Process::~Process() {
    if (state_ && !state_->done) {
        Kill(SIGKILL);
        try {
            Wait();
        } catch (...) {
        }
    }
}

pid_t Process::Pid() const { return state_->program; }

bool Process::Running() {
    if (state_->done)
        return false;
    pollfd p{state_->infoFd, POLLIN, 0};
    return poll(&p, 1, 0) == 0;
}

void Process::Kill(int sig) {
    if (!state_->done && state_->program > 0)
        kill(state_->program, sig);
}

RunResult Process::Wait() {
    State &s = *state_;
    if (s.done)
        Throw("the run was already waited for");
    RunResult r;
    int status = 0;
    bool haveStatus = ReadAll(s.infoFd, &status, sizeof status);
    std::string mountinfo;
    char buf[8192];
    ssize_t n;
    while ((n = read(s.infoFd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            mountinfo.append(buf, static_cast<size_t>(n));
    close(s.infoFd);
    int childStatus;
    while (waitpid(s.child, &childStatus, 0) < 0 && errno == EINTR) {
    }
    s.done = true;
    r.log = s.app->syslog->EndRun(s.runId);
    r.out = ReadHostFile(s.outPath);
    r.err = ReadHostFile(s.errPath);
    if (!haveStatus)
        Throw("the sandbox run failed: " + r.err);
    if (WIFEXITED(status)) {
        r.status = WEXITSTATUS(status);
        r.code = static_cast<signed char>(r.status);
    } else if (WIFSIGNALED(status)) {
        r.signal = WTERMSIG(status);
        r.status = r.code = 128 + r.signal;
    }
    // The mounts of the fake root that neither the sandbox nor the run's
    // /proc made.
    std::vector<std::pair<std::string, std::string>> own = s.app->ownMounts;
    own.emplace_back("/proc", "proc");
    own.emplace_back("/proc/sys", "proc");
    own.emplace_back("/proc/sys/kernel", "tmpfs");
    for (MountEntry &e : ParseMountInfo(mountinfo, s.app->root)) {
        auto it = std::find(own.begin(), own.end(), std::make_pair(e.target, e.fstype));
        if (it != own.end()) {
            own.erase(it);
            continue;
        }
        r.mounts.push_back(std::move(e));
    }
    return r;
}

Process Appliance::StartCommand(const std::vector<std::string> &argvIn, const RunOptions &options) {
    Impl &a = *impl_;
    if (argvIn.empty())
        Throw("empty command line");
    auto state = std::make_unique<Process::State>();
    state->app = &a;
    state->runId = a.nextRun++;
    std::string prefix = a.runsDir + "/" + std::to_string(state->runId);
    state->outPath = prefix + ".out";
    state->errPath = prefix + ".err";
    WriteHostFile(state->outPath, "", 0644);
    WriteHostFile(state->errPath, "", 0644);

    Launch l;
    l.root = a.root;
    l.kernelDir = a.kernelDir;
    l.proc = a.root + "/proc";
    l.procSys = a.root + "/proc/sys";
    l.procKernel = a.root + "/proc/sys/kernel";
    l.execPath = argvIn[0];
    l.cwd = options.cwd;
    l.outPath = state->outPath;
    l.errPath = state->errPath;
    l.keepMounts = options.keepMounts;
    if (!options.stdinText.empty()) {
        l.inPath = prefix + ".in";
        WriteHostFile(l.inPath, options.stdinText, 0644);
    }
    l.argvStore = argvIn;
    if (!options.argv0.empty())
        l.argvStore[0] = options.argv0;
    l.envStore = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/root", "LANG=C", "TERM=dumb"};
    l.envStore.insert(l.envStore.end(), options.env.begin(), options.env.end());
    for (std::string &s : l.argvStore)
        l.argv.push_back(s.data());
    l.argv.push_back(nullptr);
    for (std::string &s : l.envStore)
        l.envp.push_back(s.data());
    l.envp.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        ThrowErrno("pipe");
    pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        ThrowErrno("fork");
    }
    if (child == 0) {
        close(fds[0]);
        RunChild(l, fds[1]);
    }
    close(fds[1]);
    state->child = child;
    state->infoFd = fds[0];
    Header h{};
    if (!ReadAll(fds[0], &h, sizeof h)) {
        close(fds[0]);
        int st;
        waitpid(child, &st, 0);
        state->done = true;
        Throw("the sandbox run did not start: " + ReadHostFile(state->errPath));
    }
    state->program = h.program;
    a.syslog->BeginRun(state->runId, h.program, h.nsInode);
    return Process(std::move(state));
}

RunResult Appliance::RunCommand(const std::vector<std::string> &argv, const RunOptions &options) {
    return StartCommand(argv, options).Wait();
}

Process Appliance::Start(const std::vector<std::string> &args, const RunOptions &options) {
    std::vector<std::string> argv = {ProgramPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return StartCommand(argv, options);
}

RunResult Appliance::Run(const std::vector<std::string> &args, const RunOptions &options) {
    return Start(args, options).Wait();
}

// --- results ---

const LogLine *RunResult::FindLog(std::string_view text) const {
    for (const LogLine &l : log)
        if (l.message == text || l.text == text)
            return &l;
    return nullptr;
}

bool RunResult::Logged(std::string_view text) const { return FindLog(text) != nullptr; }

std::vector<const LogLine *> RunResult::LogContaining(std::string_view part) const {
    std::vector<const LogLine *> out;
    for (const LogLine &l : log)
        if (l.text.find(part) != std::string::npos)
            out.push_back(&l);
    return out;
}

std::string RunResult::LogText() const {
    std::string out;
    for (const LogLine &l : log) {
        out += '<';
        out += std::to_string(l.facility | l.priority);
        out += "> ";
        out += l.text;
        out += '\n';
    }
    return out;
}

const MountEntry *RunResult::MountAt(std::string_view target) const {
    for (const MountEntry &m : mounts)
        if (m.target == target)
            return &m;
    return nullptr;
}

} // namespace sandbox
