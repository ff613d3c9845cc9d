// The disk action database reader over any file, and the build ranges over
// any text: no crash, no leak, entries within their fields.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "disk/vemo_disk_db.h"

namespace {

bool Terminated(const char *sz) { return strnlen(sz, 32) < 32; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    for (unsigned build : {0u, 45000u, 4294967295u}) {
        if (VEMODiskBuildRangeMatch(build, text.c_str()) > 1) {
            __builtin_trap();
        }
    }
    // The file lives in memory only: nothing on disk is read or written.
    const int fd = memfd_create("diskaction", MFD_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    if (write(fd, data, size) == static_cast<ssize_t>(size)) {
        char szPath[64];
        snprintf(szPath, sizeof(szPath), "/proc/self/fd/%d", fd);
        for (int isOptional : {0, 1}) {
            DISK_ACTION_DB db = {};
            if (VEMODiskParseEnum(szPath, &db, "/disk_control/disk", isOptional) == 0) {
                for (int i = 0; i < db.count; i++) {
                    const DISK_ACTION_ENTRY &e = db.pEntries[i];
                    if (e.action < 0 || e.action >= DISK_ACTION_NONE || !Terminated(e.szModel) ||
                        !Terminated(e.szVersion) || !Terminated(e.szExtraInfo)) {
                        __builtin_trap();
                    }
                }
            }
            VEMODiskParseEnumFree(&db);
        }
    }
    close(fd);
    return 0;
}
