// The fake disk of the unit tests and benchmarks: its sysfs folders in the
// kernel's layout (sysfs_tree.h), and the disk behind the library's request
// table that answers (and records) every request in this process.
#pragma once

#include <errno.h>
#include <stdio.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "smartctl/vemo_disk_io.h"
#include "tests/support/disk_requests.h"
#include "tests/support/sysfs_tree.h"

namespace vemotest {

// The kernel name of the disk of an index: sda, ..., sdz, sdaa, ...
inline std::string DiskName(int index)
{
    std::string letters;
    for (int n = index + 1; n > 0; n = (n - 1) / 26) {
        letters.insert(letters.begin(), char('a' + (n - 1) % 26));
    }
    return "sd" + letters;
}

// ---- Requests ----

// Put behind the library's request table by Install: every request is
// decoded, recorded in `calls` (with the path behind its descriptor) when
// `record` is set, and answered by `answer` (success with nothing written
// when there is none). One disk at a time serves the process.
class FakeDisk {
  public:
    std::vector<DiskCall> calls;
    std::function<DiskReply(const DiskCall &)> answer;
    bool record = true;

    void Install()
    {
        Current() = this;
        g_vemoDiskIo.pfnIoctl = Ioctl;
    }

    // The commands of the requests in order (DiskCommandName).
    std::vector<std::string> Commands() const
    {
        std::vector<std::string> names;
        for (const DiskCall &c : calls) {
            names.push_back(DiskCommandName(c));
        }
        return names;
    }

  private:
    static FakeDisk *&Current()
    {
        static FakeDisk *current = nullptr;
        return current;
    }

    static int Ioctl(int fd, unsigned long request, void *arg)
    {
        FakeDisk *disk = Current();
        const RequestMemory mem = OwnMemory();
        const uint64_t address = reinterpret_cast<uint64_t>(arg);
        DiskCall call;
        DiskRequestDecode(request, address, mem, &call);
        if (disk->record) {
            char link[64];
            char target[256] = {};
            snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
            if (readlink(link, target, sizeof(target) - 1) > 0) {
                call.device = target;
            }
            disk->calls.push_back(call);
        }
        DiskReply reply = disk->answer ? disk->answer(call) : DiskReply{};
        if (reply.err != 0) {
            errno = reply.err;
            return -1;
        }
        DiskReplyApply(request, address, reply, mem);
        return 0;
    }
};

// An ATA disk's answers: `identify` to IDENTIFY DEVICE, `values` to every
// other command (SMART READ DATA), through the drive command or SG_IO; any
// other request succeeds with nothing written.
inline std::function<DiskReply(const DiskCall &)> AtaDiskAnswers(std::string identify,
                                                                 std::string values)
{
    return [identify = std::move(identify), values = std::move(values)](const DiskCall &c) {
        if (c.request != kHdioDriveCmd && c.request != kSgIo) {
            return DiskReply{};
        }
        return DiskReply{.data = DiskCommandName(c) == "EC" ? identify : values};
    };
}

} // namespace vemotest
