// Loop-device images for tests of code that mounts and reads real file
// systems. Root and /dev/loop-control only: a test that uses them first skips
// without either (MissingRoot, MissingLoopControl in host_needs.h).
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/files.h"

namespace vemotest {

// Attaches `image` to a free loop device that the kernel detaches once the
// last descriptor and mount are gone: the device's open descriptor (its path
// in `device`), or -1 with errno set. Tests running beside this one take free
// devices too: a device found free may be busy a moment later, so the next
// one is tried.
inline int AttachFreeLoop(const std::string &image, std::string *device)
{
    int ctl = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (ctl < 0) {
        return -1;
    }
    int img = open(image.c_str(), O_RDWR | O_CLOEXEC);
    if (img < 0) {
        int err = errno;
        close(ctl);
        errno = err;
        return -1;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        int n = ioctl(ctl, LOOP_CTL_GET_FREE);
        if (n < 0) {
            break;
        }
        std::string path = "/dev/loop" + std::to_string(n);
        int fd = -1;
        for (int wait = 0; wait < 100 && fd < 0; ++wait) {
            fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT) {
                usleep(10 * 1000); // the node appears a moment after the device
            } else if (fd < 0) {
                break;
            }
        }
        if (fd < 0) {
            continue;
        }
        loop_config config{};
        config.fd = static_cast<__u32>(img);
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        snprintf(reinterpret_cast<char *>(config.info.lo_file_name), LO_NAME_SIZE, "%s",
                 image.c_str());
        if (ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
            close(img);
            close(ctl);
            *device = path;
            return fd;
        }
        int err = errno;
        close(fd);
        if (err != EBUSY) {
            errno = err;
            break;
        }
        // Another process took it between the two calls: ask again.
    }
    int err = errno;
    close(img);
    close(ctl);
    errno = err;
    return -1;
}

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
        fd = AttachFreeLoop(image, &device);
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

} // namespace vemotest
