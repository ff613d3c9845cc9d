// Runs a test body in a forked child with its own mount namespace and fresh
// tmpfs mounts over the given fixed folders ("/tmp", "/var/log" ...), so code
// that writes the program's fixed paths can be tested without touching this
// machine's own files. The body returns "" on success, else what went wrong.
#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

inline std::string RunInPrivateMounts(std::initializer_list<const char *> tmpfsDirs,
                                      const std::function<std::string()> &body)
{
    int fds[2];
    if (pipe(fds) != 0) {
        return "pipe failed";
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        return "fork failed";
    }
    if (pid == 0) {
        close(fds[0]);
        std::string result;
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            result = "no private mount namespace";
        }
        // The test may have been started from below a folder covered here.
        if (result.empty() && chdir("/") != 0) {
            result = "cannot change to /";
        }
        for (const char *dir : tmpfsDirs) {
            if (result.empty() && mount("tmpfs", dir, "tmpfs", 0, "size=8m") != 0) {
                result = std::string("cannot mount tmpfs on ") + dir;
            }
        }
        if (result.empty()) {
            result = body();
        }
        ssize_t ignored = write(fds[1], result.data(), result.size());
        (void)ignored;
        _exit(0);
    }
    close(fds[1]);
    std::string result;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) {
        result.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        result += " (child did not end normally)";
    }
    return result;
}

// Runs the body in a forked child chrooted into a fresh fake root: host /usr
// (read-only) with the merged-/usr links, a fresh /proc, a /dev with null,
// zero and full (and the given extra device nodes of this machine, such as
// a loop device the test attached) only, and tmpfs on /tmp. Nothing the body
// does reaches this machine's own folders; the root is removed afterwards.
inline std::string RunInPrivateRoot(const std::function<std::string()> &body,
                                    std::initializer_list<const char *> extraDevNodes = {})
{
    char tmpl[] = "/tmp/vemo-root.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        return "mkdtemp failed";
    }
    std::string root = tmpl;
    std::string result = RunInPrivateMounts({}, [&]() -> std::string {
        auto at = [&](const char *p) { return root + p; };
        for (const char *d : {"/usr", "/proc", "/dev", "/tmp"}) {
            if (mkdir(at(d).c_str(), 0755) != 0) {
                return std::string("mkdir ") + d;
            }
        }
        for (const char *l : {"bin", "sbin", "lib", "lib64"}) {
            if (symlink((std::string("usr/") + l).c_str(),
                        at((std::string("/") + l).c_str()).c_str()) != 0) {
                return std::string("symlink ") + l;
            }
        }
        if (mount("/usr", at("/usr").c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
            mount(nullptr, at("/usr").c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                  nullptr) != 0 ||
            mount("proc", at("/proc").c_str(), "proc", 0, nullptr) != 0 ||
            mount("tmpfs", at("/dev").c_str(), "tmpfs", 0, "size=1m") != 0 ||
            mount("tmpfs", at("/tmp").c_str(), "tmpfs", 0, "size=8m") != 0) {
            return std::string("cannot mount the fake root");
        }
        std::vector<const char *> nodes = {"/dev/null", "/dev/zero", "/dev/full"};
        nodes.insert(nodes.end(), extraDevNodes.begin(), extraDevNodes.end());
        for (const char *node : nodes) {
            int fd = open(at(node).c_str(), O_WRONLY | O_CREAT, 0666);
            if (fd < 0) {
                return std::string("create ") + node;
            }
            close(fd);
            if (mount(node, at(node).c_str(), nullptr, MS_BIND, nullptr) != 0) {
                return std::string("bind ") + node;
            }
        }
        if (chroot(root.c_str()) != 0 || chdir("/") != 0) {
            return std::string("chroot failed");
        }
        return body();
    });
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return result;
}
