// The fake boot device of a test in a child with private mount and IPC
// namespaces: ext2 loop images behind "/dev/vemoboot1" and "/dev/vemoboot2",
// a tmpfs over /dev (with a system-log socket), /tmp, /var/log (where the
// update log goes) and /proc/sys/kernel, whose "vemo_install_flag" is a FIFO
// that records every write to the kernel count.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "boot/vemo_boot.h"
#include "tests/support/files.h"
#include "tests/support/isolation.h"
#include "tests/support/loop_image.h"

namespace boottest {

using vemotest::LoopImage;
using vemotest::TempDir;

// The fake appliance of one test.
struct BootFixture {
    TempDir &dir;
    LoopImage part1, part2;
    int flagFd = -1; // reader of the FIFO behind the kernel count
    vemotest::DevWithLog dev;

    BootFixture(TempDir &d, const char *mkfs2 = "mkfs.ext2")
        : dir(d), part1(d.path(), "p1.img", 8, "mkfs.ext2"), part2(d.path(), "p2.img", 8, mkfs2)
    {}

    void Setup()
    {
        ASSERT_TRUE(part1.ok() && part2.ok());
        const dev_t rdev1 = part1.rdev(), rdev2 = part2.rdev();
        dev.Setup();
        ASSERT_EQ(0, mknod("/dev/vemoboot1", S_IFBLK | 0600, rdev1));
        ASSERT_EQ(0, mknod("/dev/vemoboot2", S_IFBLK | 0600, rdev2));
        ASSERT_EQ(0, mount("tmpfs", "/tmp", "tmpfs", 0, nullptr));
        ASSERT_EQ(0, mount("tmpfs", "/var/log", "tmpfs", 0, nullptr));
        ASSERT_EQ(0, mount("tmpfs", "/proc/sys/kernel", "tmpfs", 0, nullptr));
        ASSERT_EQ(0, mkfifo(VEMO_BOOT_INSTALL_FLAG, 0600));
        flagFd = open(VEMO_BOOT_INSTALL_FLAG, O_RDONLY | O_NONBLOCK);
        ASSERT_GE(flagFd, 0);
    }

    // Every byte written to the kernel count since the last call.
    std::string Writes()
    {
        std::string s;
        char buf[64];
        ssize_t n;
        while ((n = read(flagFd, buf, sizeof(buf))) > 0) {
            s.append(buf, n);
        }
        return s;
    }

    std::string Log() { return dev.Log(); }
};

inline int SemValue()
{
    int id = semget(VEMO_BOOT_SEM_KEY, 1, 0);
    return id < 0 ? -100 : semctl(id, 0, GETVAL);
}

} // namespace boottest
