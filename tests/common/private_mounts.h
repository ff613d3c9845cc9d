// Runs a test body in a forked child with its own mount namespace and fresh
// tmpfs mounts over the given fixed folders ("/tmp", "/var/log" ...), so code
// that writes the program's fixed paths can be tested without touching this
// machine's own files. The body returns "" on success, else what went wrong.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <sys/mount.h>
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
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            result = "no private mount namespace";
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
