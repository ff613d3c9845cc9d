// The sandbox's process set-up and host-side helpers: private namespaces for
// the whole test process, the top folder on a private tmpfs and its removal
// at exit or on SIGINT/SIGTERM, spawning host tools, and file routines.
#include "sandbox_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Isolates the test process before main and provides the host-side primitives the appliance code
// builds on. EnterNamespaces records whether isolation worked; Supported reports that, and TopDir
// refuses to run without it. The first TopDir call clears leftovers, creates the folder, registers
// its removal and mounts the tmpfs, in that order. The remaining routines spawn tools, handle
// files by host path or confined to a root descriptor, and parse mount tables, escaped fields and
// progress records.
extern char **environ;

namespace sandbox {
namespace {

std::string g_notSupported = "sandbox not initialised";
bool g_supported = false;
char g_topDir[256]; // for the exit and signal handlers: no allocation there

// Runs before main, while the process has one thread: unsharing the mount
// namespace needs that.
__attribute__((constructor)) void EnterNamespaces()
{
    if (geteuid() != 0) {
        g_notSupported = "the appliance sandbox needs root";
        return;
    }
    if (unshare(CLONE_NEWNS | CLONE_NEWIPC | CLONE_NEWUTS) != 0) {
        g_notSupported = std::string("unshare: ") + strerror(errno);
        return;
    }
    // A new mount namespace still inherits shared propagation, so without this step the sandbox's
    // mounts could spread to the host.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        g_notSupported = std::string("making / private: ") + strerror(errno);
        return;
    }
    // 12 is the length of the name. The UTS namespace unshared above keeps the host's own name
    // unchanged.
    sethostname("vemo-sandbox", 12);
    // Set only after the required steps succeeded; an early return leaves it false with the reason
    // in g_notSupported.
    g_supported = true;
}

void RemoveTopDir()
{
    if (g_topDir[0] == '\0') {
        return;
    }
    // A lazy detach works even while files are open or other mounts sit below. The rmdir then
    // removes just the empty mount point, and clearing the name makes a second call do nothing.
    umount2(g_topDir, MNT_DETACH);
    rmdir(g_topDir);
    g_topDir[0] = '\0';
}

void OnSignal(int sig)
{
    RemoveTopDir();
    // Restoring the default action and raising again lets the parent see a death by signal. The
    // signal is blocked while its handler runs, so it takes effect on return.
    signal(sig, SIG_DFL);
    raise(sig);
}

// Top folders of earlier test processes that were killed: their tmpfs went
// with their namespace, the empty folder stayed.
void RemoveStaleTopDirs(const std::string &parent)
{
    DIR *dir = opendir(parent.c_str());
    if (!dir) {
        return;
    }
    while (dirent *entry = readdir(dir)) {
        int pid = 0;
        // vemo-sb.4321.Ab12Cd yields 4321. Zero and negative numbers are skipped because kill
        // would take them as process groups.
        if (sscanf(entry->d_name, "vemo-sb.%d.", &pid) != 1 || pid <= 0) {
            continue;
        }
        // Signal 0 only probes. Success or an error such as EPERM means the process exists; ESRCH
        // alone marks the folder as stale.
        if (kill(pid, 0) == 0 || errno != ESRCH) {
            continue;
        }
        rmdir((parent + "/" + entry->d_name).c_str());
    }
    closedir(dir);
}

} // namespace

bool Supported(std::string *why)
{
    if (!g_supported && why) {
        *why = g_notSupported;
    }
    return g_supported;
}

void ThrowErrno(const std::string &what)
{
    throw std::runtime_error(what + ": " + strerror(errno));
}

void Throw(const std::string &what) { throw std::runtime_error(what); }

const std::string &TopDir()
{
    // A static initialiser runs once, even with several threads; if it throws, the next call tries
    // again.
    static const std::string top = [] {
        if (!g_supported) {
            Throw(g_notSupported);
        }
        const char *tmp = getenv("TMPDIR");
        // The limit keeps the name well inside g_topDir: at most 59 characters, 9 for /vemo-sb.,
        // up to 10 digits and 7 for the suffix make 85.
        std::string parent = tmp && *tmp && strlen(tmp) < 60 ? tmp : "/tmp";
        RemoveStaleTopDirs(parent);
        std::string pattern = parent + "/vemo-sb." + std::to_string(getpid()) + ".XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) {
            ThrowErrno("mkdtemp " + pattern);
        }
        std::string dir = buf.data();
        // Recorded and registered before the mount, so the bare folder is removed at exit even if
        // mounting fails.
        snprintf(g_topDir, sizeof g_topDir, "%s", dir.c_str());
        atexit(RemoveTopDir);
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            sigaction(sig, &sa, nullptr);
        }
        MountOrThrow("vemo-sandbox", dir, "tmpfs", MS_NOSUID, "mode=0700");
        return dir;
    }();
    return top;
}

void MountOrThrow(const std::string &source, const std::string &target, const char *fstype,
                  unsigned long flags, const std::string &data)
{
    if (mount(source.c_str(), target.c_str(), fstype, flags,
              data.empty() ? nullptr : data.c_str()) != 0) {
        ThrowErrno("mount " + source + " on " + target);
    }
}

// Runs argv[0], looked up in PATH, and waits for it. Stdout and stderr arrive mixed in output,
// which is appended to and may be null. The result is the exit status, or 128 plus the signal
// number: SIGKILL (9) gives 137.
int Spawn(const std::vector<std::string> &argv, std::string *output)
{
    std::vector<char *> args;
    for (const std::string &a : argv) {
        args.push_back(const_cast<char *>(a.c_str()));
    }
    args.push_back(nullptr);
    int fds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child; the copies made by dup2
    // lose that flag and stay open as 1 and 2.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        ThrowErrno("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must go before the loop below, or read would never see end of file.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        // posix_spawnp returns its error instead of setting errno, which ThrowErrno reads. It is
        // set after close, which might change it.
        errno = rc;
        ThrowErrno("spawn " + argv[0]);
    }
    char buf[4096];
    ssize_t n;
    // Drains the pipe even when output is null, and before waitpid: a child blocked on a full pipe
    // would never exit.
    while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0 && output) {
            output->append(buf, n);
        }
    }
    close(fds[0]);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void WriteHostFile(const std::string &path, std::string_view content, mode_t mode)
{
    // O_NOFOLLOW makes the open fail if the last component is a symbolic link.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
        ThrowErrno("open " + path);
    }
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            close(fd);
            ThrowErrno("write " + path);
        }
        done += n;
    }
    // The mode given to open is cut by the umask and ignored for an existing file, so it is set
    // again here.
    fchmod(fd, mode);
    close(fd);
}

std::string ReadHostFile(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ThrowErrno("open " + path);
    }
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        out.append(buf, n);
    }
    close(fd);
    return out;
}

void MakeHostDirs(const std::string &path, mode_t mode)
{
    // Creates each prefix in turn: /a/b makes /a at position 2 and /a/b at 4. Starting at 1 skips
    // the leading slash. Folders that exist are accepted and keep their mode.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') {
            continue;
        }
        std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) {
            ThrowErrno("mkdir " + part);
        }
    }
}

int OpenInRoot(int rootFd, const std::string &path, int flags, mode_t mode)
{
    open_how how{};
    how.flags = static_cast<unsigned long long>(flags) | O_CLOEXEC;
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    // Absolute links and .. are resolved as if rootFd were /, so they cannot lead out to the host;
    // links such as those in /proc/self/fd are refused.
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    size_t first = path.find_first_not_of('/');
    // The root itself becomes a dot, since openat2 rejects an empty path.
    std::string rel = first == std::string::npos ? "." : path.substr(first);
    return static_cast<int>(syscall(SYS_openat2, rootFd, rel.c_str(), &how, sizeof how));
}

// Splits off the last component so the caller can act on it without following it: /etc/conf/ opens
// /etc and sets name to conf. A bare conf has the root as parent, and / fails with EINVAL because
// no name remains. The caller owns the returned descriptor.
int OpenParentInRoot(int rootFd, const std::string &path, std::string *name)
{
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') {
        p.pop_back();
    }
    size_t slash = p.rfind('/');
    std::string parent = slash == std::string::npos || slash == 0 ? "/" : p.substr(0, slash);
    *name = slash == std::string::npos ? p : p.substr(slash + 1);
    if (name->empty() || *name == "." || *name == "..") {
        errno = EINVAL;
        return -1;
    }
    return OpenInRoot(rootFd, parent, O_PATH | O_DIRECTORY);
}

namespace {

// Undoes the octal escapes of mountinfo ("\040" for a blank).
std::string Unescape(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size()) {
            int v = 0;
            bool ok = true;
            for (int k = 1; k <= 3; ++k) {
                char c = s[i + k];
                if (c < '0' || c > '7') {
                    ok = false;
                    break;
                }
                // For \040 this gives 4 * 8 + 0 = 32, a blank. A backslash without three octal
                // digits after it is copied as it is.
                v = v * 8 + (c - '0');
            }
            if (ok) {
                out += static_cast<char>(v);
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

} // namespace

// Keeps the mounts at or below root, in their order, with targets rewritten as seen from inside:
// for root /t/root, /t/root/proc becomes /proc.
std::vector<MountEntry> ParseMountInfo(const std::string &text, const std::string &root)
{
    std::vector<MountEntry> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        start = end + 1;
        std::vector<std::string> f;
        size_t p = 0;
        while (p < line.size()) {
            size_t q = line.find(' ', p);
            if (q == std::string::npos) {
                q = line.size();
            }
            f.push_back(line.substr(p, q - p));
            p = q + 1;
        }
        size_t dash = 0;
        // Six fixed fields are followed by a varying number of optional ones, so the lone dash has
        // to be searched for; file system type and source come right after it.
        for (size_t i = 6; i < f.size(); ++i) {
            if (f[i] == "-") {
                dash = i;
                break;
            }
        }
        if (f.size() < 10 || dash == 0 || dash + 2 >= f.size()) {
            continue;
        }
        std::string target = Unescape(f[4]);
        // Comparing with the slash included keeps a sibling such as /t/root2 from matching
        // /t/root.
        if (target != root && target.compare(0, root.size() + 1, root + "/") != 0) {
            continue;
        }
        MountEntry e;
        e.target = target == root ? "/" : target.substr(root.size());
        e.options = f[5];
        e.fstype = f[dash + 1];
        e.source = Unescape(f[dash + 2]);
        out.push_back(e);
    }
    return out;
}

std::string UnescapeField(const std::string &field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 1 < field.size()) {
            // Taking both characters at once makes an escaped backslash followed by t a backslash
            // and a t, not a tab. Unlisted characters stand for themselves, and a lone backslash
            // at the end is kept.
            char c = field[++i];
            out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c == '0' ? '\0' : c;
        } else {
            out += field[i];
        }
    }
    return out;
}

// Reads a character, a colon, a number and another colon: a:57:x gives ('a', 57), and text after
// the second colon is ignored. a::x has no number and a:5x: has trailing characters in it, so both
// give nullopt.
std::optional<std::pair<char, int>> ParseProgress(std::string_view record)
{
    if (record.size() < 4 || record[1] != ':') {
        return std::nullopt;
    }
    size_t colon = record.find(':', 2);
    if (colon == std::string_view::npos || colon == 2) {
        return std::nullopt;
    }
    // Copied because strtol needs a terminating null, which a string_view does not promise.
    std::string number(record.substr(2, colon - 2));
    char *end = nullptr;
    long v = strtol(number.c_str(), &end, 10);
    if (*end != '\0') {
        return std::nullopt;
    }
    return std::make_pair(record[0], static_cast<int>(v));
}

} // namespace sandbox
