// Test helpers for code that touches mounts, fixed paths or the System V
// IPC keys: the body runs in a forked child with its own mount (and IPC)
// namespace, so its mounts, its tmpfs over /tmp and its semaphores vanish
// with it; its failures reach the parent as the child's exit status.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace vemotest {

// Runs `body` in a child in new mount and IPC namespaces with "/" private.
inline void InNamespace(const std::function<void()> &body)
{
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (unshare(CLONE_NEWNS | CLONE_NEWIPC) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            perror("unshare");
            _exit(2);
        }
        // Bodies mount over fixed folders such as /tmp; the test may have
        // been started from below one of them.
        if (chdir("/") != 0) {
            _exit(2);
        }
        body();
        fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

inline int Sh(const std::string &cmd)
{
    int st = system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

inline void WriteFile(const std::string &path, const std::string &text, mode_t mode = 0644)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size()));
    close(fd);
}

inline std::string ReadFile(const std::string &path)
{
    std::string text;
    FILE *fp = fopen(path.c_str(), "r");
    if (!fp) {
        return "<missing>";
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), fp)) > 0) {
        text.append(buf, n);
    }
    fclose(fp);
    return text;
}

// A temporary directory, removed with everything in it.
struct TempDir {
    std::string path;
    TempDir()
    {
        char tmpl[] = "/var/tmp/vemotest.XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { Sh("rm -rf '" + path + "'"); }
};

// A file-system image of `mib` MiB made by `mkfs` ("" leaves it zeroed),
// attached to a free loop device that the kernel detaches once the last
// descriptor and mount are gone.
struct LoopImage {
    std::string image;
    std::string device;
    int fd = -1;
    LoopImage(const std::string &dir, const std::string &name, int mib, const std::string &mkfs)
    {
        image = dir + "/" + name;
        if (Sh("truncate -s " + std::to_string(mib) + "M '" + image + "'") != 0) {
            return;
        }
        if (!mkfs.empty() && Sh(mkfs + " -q -F '" + image + "' >/dev/null 2>&1") != 0) {
            return;
        }
        int ctl = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        int back = open(image.c_str(), O_RDWR | O_CLOEXEC);
        // Tests running beside this one take free devices too: a device
        // found free may be busy a moment later, so try the next one.
        for (int attempt = 0; ctl >= 0 && back >= 0 && fd < 0 && attempt < 100; ++attempt) {
            int n = ioctl(ctl, LOOP_CTL_GET_FREE);
            if (n < 0) {
                break;
            }
            std::string dev = "/dev/loop" + std::to_string(n);
            int loop = -1;
            for (int wait = 0; wait < 100 && loop < 0; ++wait) {
                loop = open(dev.c_str(), O_RDWR | O_CLOEXEC);
                if (loop < 0 && errno == ENOENT) {
                    usleep(10 * 1000); // the node appears a moment after the device
                } else if (loop < 0) {
                    break;
                }
            }
            loop_config cfg = {};
            cfg.fd = back;
            cfg.info.lo_flags = LO_FLAGS_AUTOCLEAR;
            if (loop >= 0 && ioctl(loop, LOOP_CONFIGURE, &cfg) == 0) {
                fd = loop;
                device = dev;
            } else if (loop >= 0) {
                close(loop);
            }
        }
        if (back >= 0) {
            close(back);
        }
        if (ctl >= 0) {
            close(ctl);
        }
    }
    bool ok() const { return fd >= 0; }
    dev_t rdev() const
    {
        struct stat st;
        return stat(device.c_str(), &st) == 0 ? st.st_rdev : 0;
    }
    ~LoopImage()
    {
        if (fd >= 0) {
            close(fd);
        }
    }
};

// Inside InNamespace: a tmpfs over /dev holding "null" and a datagram
// socket at "/dev/log" that receives the system log of the process.
struct DevWithLog {
    int logFd = -1;
    void Setup()
    {
        ASSERT_EQ(0, mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755"));
        ASSERT_EQ(0, mknod("/dev/null", S_IFCHR | 0666, makedev(1, 3)));
        logFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        strcpy(addr.sun_path, "/dev/log");
        ASSERT_EQ(0, bind(logFd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)));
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
            s += (p ? p + 2 : buf);
            s += "\n";
        }
        return s;
    }
};

} // namespace vemotest
