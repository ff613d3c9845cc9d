// Loop-device images for tests of code that mounts and reads real file
// systems.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/files.h"

namespace vemotest {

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

} // namespace vemotest
