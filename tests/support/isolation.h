// Runs a test body in a forked child kept apart from this machine: a mount
// namespace of its own with "/" private (its mounts vanish with it), fresh
// tmpfs folders, an IPC namespace of its own (its System V semaphores vanish
// with it), and a root of its own: a folder the test filled, or a fresh fake
// root made here. Where this machine does not let it be set apart as asked
// (no root, or no unshare), the test that asks skips there, naming the need,
// and its body goes no further.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/host_needs.h"

namespace vemotest {

// A fresh tmpfs mounted over `dir` with the given mount options.
struct Tmpfs {
    std::string dir;
    std::string options = "size=8m";
};

// How the child is kept apart; the default is a mount namespace alone.
struct Isolation {
    bool mounts = true;                     // own mount namespace, "/" private, at "/"
    std::vector<Tmpfs> tmpfs = {};          // then these tmpfs mounts, in order
    bool ipc = false;                       // own System V IPC namespace
    std::string root = {};                  // then chrooted into this folder
    bool fakeRoot = false;                  // or into a fresh fake root, see below
    std::vector<std::string> devNodes = {}; // this machine's nodes in its /dev
    bool uts = false;                       // own UTS namespace (a host name of its own)
};

// The child's exit code when it cannot set itself apart as asked.
inline constexpr int kIsolationFailed = 250;

namespace detail {

inline bool Fail(const std::string &what)
{
    fprintf(stderr, "isolation: %s: %m\n", what.c_str());
    return false;
}

// Fills the fake root `root`: this machine's /usr read-only with the
// merged-/usr links, a fresh /proc, a /dev with null, zero, full and the
// given extra nodes (such as a loop device the test attached) only, and a
// tmpfs on /tmp.
inline bool BuildFakeRoot(const std::string &root, const std::vector<std::string> &devNodes)
{
    auto at = [&](const std::string &p) { return root + p; };
    for (const char *d : {"/usr", "/proc", "/dev", "/tmp"}) {
        if (mkdir(at(d).c_str(), 0755) != 0) {
            return Fail(std::string("mkdir ") + d);
        }
    }
    for (const char *l : {"bin", "sbin", "lib", "lib64"}) {
        if (symlink((std::string("usr/") + l).c_str(), at(std::string("/") + l).c_str()) != 0) {
            return Fail(std::string("symlink ") + l);
        }
    }
    if (mount("/usr", at("/usr").c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
        mount(nullptr, at("/usr").c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
            0 ||
        mount("proc", at("/proc").c_str(), "proc", 0, nullptr) != 0 ||
        mount("tmpfs", at("/dev").c_str(), "tmpfs", 0, "size=1m") != 0 ||
        mount("tmpfs", at("/tmp").c_str(), "tmpfs", 0, "size=8m") != 0) {
        return Fail("mount the fake root");
    }
    std::vector<std::string> nodes = {"/dev/null", "/dev/zero", "/dev/full"};
    nodes.insert(nodes.end(), devNodes.begin(), devNodes.end());
    for (const std::string &node : nodes) {
        int fd = open(at(node).c_str(), O_WRONLY | O_CREAT, 0666);
        if (fd < 0) {
            return Fail("create " + node);
        }
        close(fd);
        if (mount(node.c_str(), at(node).c_str(), nullptr, MS_BIND, nullptr) != 0) {
            return Fail("bind " + node);
        }
    }
    return true;
}

// `*pUnshareErr` takes the error of an unshare that this machine refused.
inline bool SetApart(const Isolation &how, const std::string &root, int *pUnshareErr = nullptr)
{
    int flags = (how.mounts ? CLONE_NEWNS : 0) | (how.ipc ? CLONE_NEWIPC : 0) |
                (how.uts ? CLONE_NEWUTS : 0);
    if (flags != 0 && unshare(flags) != 0) {
        if (pUnshareErr != nullptr) {
            *pUnshareErr = errno;
        }
        return Fail("unshare");
    }
    if (how.mounts) {
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return Fail("make / private");
        }
        // The test may have been started from below a folder covered here.
        if (chdir("/") != 0) {
            return Fail("chdir /");
        }
    }
    for (const Tmpfs &t : how.tmpfs) {
        if (mount("tmpfs", t.dir.c_str(), "tmpfs", 0, t.options.c_str()) != 0) {
            return Fail("tmpfs on " + t.dir);
        }
    }
    if (how.fakeRoot && !BuildFakeRoot(root, how.devNodes)) {
        return false;
    }
    if (!root.empty() && (chroot(root.c_str()) != 0 || chdir("/") != 0)) {
        return Fail("chroot " + root);
    }
    return true;
}

// Skips the running test with `why` and leaves its body: gtest takes this
// exception for a result it has already recorded.
[[noreturn]] inline void SkipTest(const std::string &why)
{
    [&] { GTEST_SKIP() << why; }();
    throw ::testing::AssertionException(::testing::TestPartResult(::testing::TestPartResult::kSkip,
                                                                  __FILE__, __LINE__, why.c_str()));
}

} // namespace detail

// What setting a child apart as asked needs of this machine that it lacks:
// "", or the reason a test gives when it skips. Any namespace, mount or
// chroot takes root; a child left in the machine's namespaces takes nothing.
inline std::string MissingIsolation(const Isolation &how)
{
    bool asks =
        how.mounts || how.ipc || how.uts || !how.tmpfs.empty() || !how.root.empty() || how.fakeRoot;
    return asks ? MissingRoot() : "";
}

// Sets this process itself apart as asked, for a program that does its work
// in-process (the benchmarks): false, with the reason on stderr, when it
// cannot. A fake root is not made here.
inline bool EnterIsolation(const Isolation &how)
{
    return !how.fakeRoot && detail::SetApart(how, how.root);
}

// Runs `body` in a child set apart as asked and answers its result (0..255),
// kIsolationFailed when the child could not set itself apart (it says why on
// stderr), or -1 when it did not end normally. A fake root is removed after.
// Without root, or where the kernel refuses the child its namespaces, the
// running test skips instead and leaves its body here.
inline int RunIsolated(const Isolation &how, const std::function<int()> &body)
{
    std::string missing = MissingIsolation(how);
    if (!missing.empty()) {
        detail::SkipTest(missing);
    }
    // The child's unshare error, in a page that it shares with this process.
    void *pShared =
        mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (pShared == MAP_FAILED) {
        ADD_FAILURE() << "mmap failed";
        return -1;
    }
    int *pUnshareErr = static_cast<int *>(pShared);
    *pUnshareErr = 0;
    std::string root = how.root;
    if (how.fakeRoot) {
        char tmpl[] = "/tmp/vemo-root.XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            munmap(pShared, sizeof(int));
            ADD_FAILURE() << "mkdtemp failed";
            return -1;
        }
        root = tmpl;
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (!detail::SetApart(how, root, pUnshareErr)) {
            _exit(kIsolationFailed);
        }
        int result = body();
        fflush(nullptr);
        _exit(result & 0xFF);
    }
    int status = 0;
    bool ended = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status);
    if (how.fakeRoot) {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    int unshareErr = *pUnshareErr;
    munmap(pShared, sizeof(int));
    if (unshareErr != 0) {
        detail::SkipTest(std::string("needs private namespaces (unshare: ") + strerror(unshareErr) +
                         ")");
    }
    return ended ? WEXITSTATUS(status) : -1;
}

// Runs a body of test assertions set apart as asked: true when it passed.
// The child prints its own failures. It inherits the test's record so far, so
// only the failures that its body adds count: an earlier round of a loop
// that failed does not fail the later ones.
inline bool PassesIsolated(const Isolation &how, const std::function<void()> &body)
{
    auto judged = [&] {
        const ::testing::TestResult *pResult =
            ::testing::UnitTest::GetInstance()->current_test_info()->result();
        int before = pResult->total_part_count();
        body();
        for (int i = before; i < pResult->total_part_count(); ++i) {
            if (pResult->GetTestPartResult(i).failed()) {
                return 1;
            }
        }
        return 0;
    };
    return RunIsolated(how, judged) == 0;
}

// Runs a body that answers "" or what went wrong: that answer, or how the
// child failed.
inline std::string CheckIsolated(const Isolation &how, const std::function<std::string()> &body)
{
    int rc = RunIsolated(how, [&] {
        std::string failure = body();
        if (!failure.empty()) {
            fprintf(stderr, "%s\n", failure.c_str());
        }
        return failure.empty() ? 0 : 1;
    });
    return rc == 0 ? "" : "failed in the child (" + std::to_string(rc) + "), see its output";
}

// A fresh folder that a test fills as the root of the code under test, and
// runs that code chrooted into.
class TempRoot : public TempDir {
  public:
    // Host-side path of a path inside the root.
    std::string Host(const std::string &path) const { return this->path() + path; }

    // Writes a file inside the root, its folders made first, with exactly `mode`.
    void Write(const std::string &path, const std::string &text, mode_t mode = 0644) const
    {
        std::filesystem::create_directories(std::filesystem::path(Host(path)).parent_path());
        if (WriteFile(Host(path), text, mode)) {
            chmod(Host(path).c_str(), mode);
        }
    }
    std::string Read(const std::string &path) const { return ReadFile(Host(path)); }
    bool Exists(const std::string &path) const { return std::filesystem::exists(Host(path)); }
    void Mkdir(const std::string &path) const { std::filesystem::create_directories(Host(path)); }

    // Runs `body` chrooted into the root in a child: its result as RunIsolated's.
    int Run(const std::function<int()> &body) const { return RunIsolated({.root = path()}, body); }
};

// Inside an isolated body: a tmpfs over /dev holding "null" and a datagram
// socket at "/dev/log" that receives the system log of the process.
struct DevWithLog {
    int logFd = -1;
    void Setup()
    {
        ASSERT_EQ(mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755"), 0);
        ASSERT_EQ(mknod("/dev/null", S_IFCHR | 0666, makedev(1, 3)), 0);
        logFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        strcpy(addr.sun_path, "/dev/log");
        ASSERT_EQ(bind(logFd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
        closelog();
    }
    // Every message since the last call, without its header, one a line.
    std::string Log()
    {
        std::string s;
        char buf[2048];
        ssize_t n;
        while ((n = recv(logFd, buf, sizeof(buf) - 1, 0)) > 0) {
            buf[n] = '\0';
            const char *p = strstr(buf, ": "); // after the tag
            s += (p != nullptr ? p + 2 : buf);
            s += "\n";
        }
        return s;
    }
};

} // namespace vemotest
