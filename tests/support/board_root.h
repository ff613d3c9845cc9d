// A fake appliance root for the board and expansion-unit code, built in a
// child of InBoardIsolation on a tmpfs over a temporary folder and
// entered with chroot: /dev (null, fuse, the system-log socket, a regular
// "/dev/vemobios", optionally a pty bound on "/dev/ttyS1"), /tmp,
// /etc.defaults, /proc and /sys/class/scsi_host. The board device's requests and
// the fixed pauses go to a recorder instead of the kernel.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "external/vemo_board_io.h"
#include "tests/support/isolation.h"

namespace vemotest {

// Runs `body` in a child with mount and IPC namespaces of its own, where a
// BoardRoot is built and entered.
inline void InBoardIsolation(const std::function<void()> &body)
{
    EXPECT_TRUE(PassesIsolated({.ipc = true}, body));
}

// One board-device request as it arrived: its number and the bytes that
// the argument held (the size the request number declares).
struct BoardCall {
    unsigned long request = 0;
    std::string bytes;
};

// Records every request; answers by `answer` (result, and bytes copied
// back into the argument), by default 0 and the argument unchanged.
struct BoardRecorder {
    std::vector<BoardCall> calls;
    std::vector<unsigned long> sleeps;
    bool realSleep = false;
    std::function<int(unsigned long request, void *arg)> answer;

    static BoardRecorder *&Current()
    {
        static BoardRecorder *current = nullptr;
        return current;
    }
    static int Ioctl(int fd, unsigned long request, void *arg)
    {
        BoardRecorder *r = Current();
        const size_t size = (request >> 16) & 0x3FFF;
        r->calls.push_back({request, std::string(static_cast<const char *>(arg), size)});
        return r->answer ? r->answer(request, arg) : 0;
    }
    static void Sleep(unsigned long us)
    {
        BoardRecorder *r = Current();
        r->sleeps.push_back(us);
        if (r->realSleep) {
            timespec ts = {static_cast<time_t>(us / 1000000),
                           static_cast<long>(us % 1000000) * 1000};
            nanosleep(&ts, nullptr);
        }
    }
    void Install()
    {
        Current() = this;
        g_vemoBoardIo.pfnIoctl = Ioctl;
        g_vemoBoardIo.pfnSleepUs = Sleep;
    }
    // Answers the expansion-unit query with `value` (or fails with `err`).
    void EBoxAnswer(int value, int err = 0)
    {
        answer = [value, err](unsigned long request, void *arg) {
            if (err != 0) {
                errno = err;
                return -1;
            }
            if (request == 0x80044B29UL) {
                memcpy(arg, &value, sizeof(value));
            }
            return 0;
        };
    }
};

// Started FUSE stand-ins (tests/tools/gpio_fuse) of the root, by mount point.
struct FuseHost {
    pid_t pid = -1;
    std::string mount; // path inside the root
};

class BoardRoot {
  public:
    // `hostDir` is an empty folder of the parent (a TempDir).
    explicit BoardRoot(const std::string &hostDir) : root_(hostDir) {}

    // Mounts the tmpfs and makes the tree; call inside InBoardIsolation.
    void Setup()
    {
        ASSERT_EQ(0, mount("tmpfs", root_.c_str(), "tmpfs", 0, "mode=0755"));
        for (const char *dir :
             {"/dev", "/tmp", "/etc.defaults", "/sys/class/scsi_host", "/fuse", "/proc"}) {
            ASSERT_EQ(0, Sh("mkdir -p '" + root_ + dir + "'"));
        }
        // The sanitizers' leak check reads the process's own /proc entries.
        ASSERT_EQ(0, mount("proc", (root_ + "/proc").c_str(), "proc", MS_NOSUID | MS_NOEXEC, ""));
        ASSERT_EQ(0, mknod((root_ + "/dev/null").c_str(), S_IFCHR | 0666, makedev(1, 3)));
        ASSERT_EQ(0, mknod((root_ + "/dev/fuse").c_str(), S_IFCHR | 0666, makedev(10, 229)));
        WriteFile(root_ + "/dev/vemobios", "");
        logFd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof(addr.sun_path), "%s/dev/log", root_.c_str());
        ASSERT_EQ(0, bind(logFd_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)));
        closelog();
    }

    // A pty whose slave is "/dev/ttyS1"; returns the master (non-blocking).
    int AddSerialPort()
    {
        int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        EXPECT_GE(master, 0);
        EXPECT_EQ(0, grantpt(master));
        EXPECT_EQ(0, unlockpt(master));
        const std::string slave = ptsname(master);
        WriteFile(root_ + "/dev/ttyS1", "");
        EXPECT_EQ(0,
                  mount(slave.c_str(), (root_ + "/dev/ttyS1").c_str(), nullptr, MS_BIND, nullptr));
        return master;
    }

    // A FUSE host directory at `dir` (inside the root) whose state lives in
    // "/fuse/<name>" (info, pins, log); start before Enter.
    void AddFuseHost(const std::string &dir, const std::string &info, const std::string &family)
    {
        const std::string name = dir.substr(dir.rfind('/') + 1);
        const std::string state = "/fuse/" + name;
        ASSERT_EQ(0, Sh("mkdir -p '" + root_ + dir + "' '" + root_ + state + "'"));
        WriteFile(root_ + state + "/info", info);
        WriteFile(root_ + state + "/pins", "");
        WriteFile(root_ + state + "/log", "");
        fflush(nullptr);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const std::string mnt = root_ + dir;
            const std::string st = root_ + state;
            execl(VEMO_GPIO_FUSE, VEMO_GPIO_FUSE, mnt.c_str(), st.c_str(), family.c_str(),
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        fuse_.push_back({pid, dir});
        const std::string probe = root_ + dir + "/vemo_pm_gpio";
        struct stat st;
        for (int i = 0; i < 500 && stat(probe.c_str(), &st) != 0; ++i) {
            usleep(10000);
        }
        ASSERT_EQ(0, stat(probe.c_str(), &st)) << "FUSE host did not come up";
    }

    // chroot into the root.
    void Enter()
    {
        ASSERT_EQ(0, chroot(root_.c_str()));
        ASSERT_EQ(0, chdir("/"));
    }

    // Every log message since the last call, without its header, one a line.
    std::string Log()
    {
        DevWithLog reader;
        reader.logFd = logFd_;
        return reader.Log();
    }

    ~BoardRoot()
    {
        for (const FuseHost &host : fuse_) {
            umount2(host.mount.c_str(), MNT_DETACH); // inside the root after Enter
            kill(host.pid, SIGTERM);
            waitpid(host.pid, nullptr, 0);
        }
    }

  private:
    std::string root_;
    int logFd_ = -1;
    std::vector<FuseHost> fuse_;
};

} // namespace vemotest
