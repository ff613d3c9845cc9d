// The disk name routines and the disk path parse: any text, bounded buffers,
// no crash, no overflow. The parse reads the platform's fixed paths, so the
// target runs chrooted into a folder that holds only the port masks, in a
// mount namespace of its own: nothing of this machine is read or written.
#include <fcntl.h>
#include <sched.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "disk/vemo_disk.h"
#include "external/vemo_external.h"

namespace {

bool gParseAllowed = false;

// Terminated within the buffer, and nothing written past it.
void CheckBounded(const char *buf, size_t size, size_t room)
{
    if (strnlen(buf, size) >= size || buf[room] != 'Z') {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // A private mount namespace with its own /tmp holds the fake root; /proc
    // (for the leak checker) and /usr (for the symbolizer) are bound into it,
    // and the working folder stays the caller's for the crash files.
    const int cwd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::string root = "/tmp/root";
    if (cwd < 0 || getuid() != 0 || unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) {
        return 0;
    }
    for (const char *d : {"", "/etc.defaults", "/proc", "/usr", "/tmp", "/run"}) {
        mkdir((root + d).c_str(), 0755);
    }
    for (const char *l : {"bin", "lib", "lib64"}) {
        symlink((std::string("usr/") + l).c_str(), (root + "/" + l).c_str());
    }
    FILE *fp = fopen((root + "/etc.defaults/vemoinfo.conf").c_str(), "w");
    if (!fp) {
        return 0;
    }
    fputs("usbportcfg=\"0x100000\"\nesataportcfg=\"0x30000\"\ninternalportcfg=\"0x3\"\n"
          "cacheportcfg=\"0x4\"\n",
          fp);
    fclose(fp);
    gParseAllowed =
        mount("/proc", (root + "/proc").c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0 &&
        mount("/usr", (root + "/usr").c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0 &&
        chroot(root.c_str()) == 0 && fchdir(cwd) == 0;
    close(cwd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str(); // up to the first NUL
    const char *s = text.c_str();

    const int index = VEMODiskNameToIndex(s);
    if (index < -1) {
        __builtin_trap();
    }
    // Buffer sizes from the text's length, so short ones are tried too.
    for (size_t room : {size_t(1), size_t(2), size_t(8), size_t(32), text.size() + 1}) {
        std::string buf(room + 1, 'Z');
        if (VEMODiskPartitionNumRemove(s, buf.data(), int(room)) == 0) {
            CheckBounded(buf.data(), room, room);
        }
        buf.assign(room + 1, 'Z');
        VEMODiskPartitionNumGet(s, buf.data(), int(room));
        if (room >= 2) {
            CheckBounded(buf.data(), room, room);
        }
        buf.assign(room + 1, 'Z');
        if (VEMODevPartitionGet(s, buf.data(), int(room)) >= 0) {
            CheckBounded(buf.data(), room, room);
        }
        buf.assign(room + 1, 'Z');
        if (VEMODevNameGet(s, buf.data(), int(room)) == 0) {
            CheckBounded(buf.data(), room, room);
        }
    }
    if (gParseAllowed) {
        DISK_PATH path;
        VEMODiskPathParse(s, &path);
        char units[16];
        VEMOExternalDiskPortEnumEunit(0, units, sizeof(units));
    }
    return 0;
}
