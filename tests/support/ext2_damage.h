// ext2 images marked as a power cut or a damage leaves them, and their
// check, for tests of the check before a boot partition's mount. The device
// is a host path (a loop device, or an image file) that nothing has mounted.
#pragma once

#include <fcntl.h>
#include <stdint.h>
#include <unistd.h>

#include <string>

#include "tests/support/files.h"

namespace vemotest {

// Sets the superblock's state field: 0 (mounted, not cleanly unmounted), 1
// (clean), 3 (clean, but the kernel met an error). True when written.
inline bool Ext2StateSet(const std::string &device, uint16_t state)
{
    const off_t kStateAt = 1024 + 58;
    unsigned char rg[2] = {static_cast<unsigned char>(state & 0xFF),
                           static_cast<unsigned char>(state >> 8)};
    int fd = open(device.c_str(), O_RDWR | O_CLOEXEC);
    bool ok = fd >= 0 && pwrite(fd, rg, sizeof(rg), kStateAt) == sizeof(rg) && fsync(fd) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return ok;
}

// Two new files "/shared.a" and "/shared.b" that claim one block, on an
// unclean file system: damage that a preen ("e2fsck -p") does not repair.
// True when made.
inline bool Ext2SharedBlockMake(const std::string &device)
{
    const std::string dbg = "debugfs -w -R ";
    const std::string quiet = " '" + device + "' >/dev/null 2>&1";
    const std::string file = "/var/tmp/vemo-shared-block." + std::to_string(getpid());
    bool ok = WriteFile(file, "a") && Sh(dbg + "'write " + file + " shared.a'" + quiet) == 0 &&
              Sh(dbg + "'write " + file + " shared.b'" + quiet) == 0 &&
              Sh(dbg + "\"sif shared.b block[0] $(debugfs -R 'bmap shared.a 0' '" + device +
                 "' 2>/dev/null)\"" + quiet) == 0;
    unlink(file.c_str());
    return ok && Ext2StateSet(device, 0);
}

// "e2fsck -fn" of the device: its exit code (0 when it finds nothing).
inline int Ext2CheckReadOnly(const std::string &device)
{
    return Sh("e2fsck -fn '" + device + "' >/dev/null 2>&1");
}

} // namespace vemotest
