// Test environment for code that runs "/usr/bin/cksum -o 3 FILE" and logs to
// syslog, for unit tests outside the appliance sandbox.
//
// EnterCksumEnv() moves the test process into a private mount namespace (once
// per process) and there:
// - binds this test program over "/usr/bin/cksum", where it answers as the
//   appliance's tool (cksum_standin.h);
// - mounts a private tmpfs on /tmp, so "/tmp/cksum.tmp" is the test's own;
// - binds a datagram socket over "/dev/log", so the log lines can be read.
// Nothing of it is seen outside the process and its children.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "lib/cksum/cksum_standin.h"

namespace cksum_env {

inline int &LogSocket()
{
    static int fd = -1;
    return fd;
}

inline void EnterCksumEnv()
{
    static bool entered = false;
    if (entered) {
        return;
    }
    ASSERT_EQ("", EnterStandInNamespace());
    // The log socket: a tmpfs on a private folder, the socket bound there and
    // shown at /dev/log (created as an empty file first when the host has none).
    mkdir("/tmp/.log", 0700);
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, "/tmp/.log/log");
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr))) << strerror(errno);
    struct stat st;
    if (lstat("/dev/log", &st) != 0) {
        // /dev is shared with the host only through the bind below: put a
        // tmpfs with the few nodes the tests need over it.
        ASSERT_EQ(0, mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755")) << strerror(errno);
        ASSERT_EQ(0, mknod("/dev/null", S_IFCHR | 0666, makedev(1, 3)));
        ASSERT_EQ(0, mknod("/dev/zero", S_IFCHR | 0666, makedev(1, 5)));
        ASSERT_EQ(0, mknod("/dev/urandom", S_IFCHR | 0666, makedev(1, 9)));
        int f = open("/dev/log", O_CREAT | O_WRONLY, 0666);
        ASSERT_GE(f, 0);
        close(f);
    }
    ASSERT_EQ(0, mount("/tmp/.log/log", "/dev/log", nullptr, MS_BIND, nullptr)) << strerror(errno);
    LogSocket() = fd;
    entered = true;
}

// The log lines sent since the last call, without the "<pri>date tag: " head.
inline std::vector<std::string> TakeLog()
{
    std::vector<std::string> lines;
    char buf[2048];
    ssize_t n;
    while ((n = recv(LogSocket(), buf, sizeof(buf) - 1, MSG_DONTWAIT)) > 0) {
        buf[n] = '\0';
        std::string line(buf);
        size_t colon = line.find(": ");
        lines.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
    }
    return lines;
}

// Whether a line of `lines` ends with `text` (after its "file:line " prefix).
inline bool Logged(const std::vector<std::string> &lines, const std::string &text)
{
    for (const std::string &line : lines) {
        size_t sp = line.find(' ');
        if (sp != std::string::npos && line.compare(sp + 1, std::string::npos, text) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace cksum_env
