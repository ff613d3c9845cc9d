// What a test needs of this machine beyond a user's rights: root (for its
// own namespaces, mounts, other users' files) and the loop devices. Each
// check answers "" when the need is met, or the line that a skipped test
// gives as its reason, naming what is missing. The appliance sandbox's check
// (tests/sandbox/fixture/sandbox_needs.cc) probes its devices here too.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

namespace vemotest {

// The misc devices' numbers (the kernel's list of devices, major 10).
inline constexpr unsigned kMiscMajor = 10;
inline constexpr unsigned kLoopControlMinor = 237;
inline constexpr unsigned kFuseMinor = 229;

// Why the misc device `minorWanted` does not open for reading and writing at
// `szPath`; "" when it does. A file bind-mounted over the node opens, but is
// another device.
inline std::string MiscDeviceProblem(const char *szPath, unsigned minorWanted)
{
    int fd = open(szPath, O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return strerror(errno);
    }
    struct stat st {};
    int rc = fstat(fd, &st);
    int err = errno;
    close(fd);
    if (rc != 0) {
        return strerror(err);
    }
    if (!S_ISCHR(st.st_mode)) {
        return "not a character device";
    }
    if (major(st.st_rdev) != kMiscMajor || minor(st.st_rdev) != minorWanted) {
        char sz[64];
        snprintf(sz, sizeof sz, "is device %u:%u, not %u:%u", major(st.st_rdev), minor(st.st_rdev),
                 kMiscMajor, minorWanted);
        return sz;
    }
    return "";
}

// Root: a mount namespace of the test's own (tests/support/isolation.h),
// mounts, files of root and of other users, a raised priority.
inline std::string MissingRoot()
{
    return geteuid() == 0 ? "" : "needs root (runs as uid " + std::to_string(geteuid()) + ")";
}

// The loop devices (tests/support/loop_image.h).
inline std::string MissingLoopControl()
{
    std::string problem = MiscDeviceProblem("/dev/loop-control", kLoopControlMinor);
    return problem.empty() ? "" : "needs /dev/loop-control (" + problem + ")";
}

} // namespace vemotest

// In a test body or a fixture's SetUp: skips the test, with the check's
// answer as its reason, when it names a missing need.
#define VEMOTEST_SKIP_IF_MISSING(missing)                                                          \
    do {                                                                                           \
        std::string vemotestWhy = (missing);                                                       \
        if (!vemotestWhy.empty()) {                                                                \
            GTEST_SKIP() << vemotestWhy;                                                           \
        }                                                                                          \
    } while (0)
