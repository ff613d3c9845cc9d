// What the SMART tests share: builders of the 512-byte blocks disks answer
// (IDENTIFY data, SMART attribute values) kept as hex-dump text, a fake disk
// behind the library's request table that records every request and answers
// it, and a fake appliance root (sysfs, settings, per-disk cache, recording
// stand-ins of the outside tools) built in an isolated child.
#pragma once

#include <gtest/gtest.h>
#include <scsi/sg.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "smartctl/vemo_disk_io.h"
#include "tests/support/ata_blocks.h"
#include "tests/support/disk_requests.h"
#include "tests/support/isolation.h"

namespace smarttest {

// ---- Blocks ----

using vemotest::Attribute;
using vemotest::Identify;
using vemotest::IdentifyBlock;
using vemotest::PutAtaString;
using vemotest::PutWord;
using vemotest::SetChecksum;
using vemotest::ValuesBlock;

// The text form of a block: an offset, then 16 bytes, a line; the form the
// pass-through tool prints.
inline std::string HexDump(const std::string &block)
{
    std::string text;
    char line[128];
    for (size_t at = 0; at < block.size(); at += 16) {
        int n = snprintf(line, sizeof(line), " %02zx    ", at);
        for (size_t i = at; i < at + 16 && i < block.size(); i++) {
            n +=
                snprintf(line + n, sizeof(line) - n, " %02x", static_cast<unsigned char>(block[i]));
        }
        text += std::string(line) + "\n";
    }
    return text;
}

// The bytes of a hex-dump text.
inline std::string FromHexDump(const std::string &text)
{
    std::string block;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        char *p = line.data();
        strtoul(p, &p, 16); // the offset
        for (char *q = nullptr;; p = q) {
            unsigned long byte = strtoul(p, &q, 16);
            if (q == p) {
                break;
            }
            block += static_cast<char>(byte);
        }
    }
    return block;
}

inline std::string Hex(const std::string &bytes)
{
    std::string s;
    char b[4];
    for (unsigned char c : bytes) {
        snprintf(b, sizeof(b), s.empty() ? "%02X" : " %02X", c);
        s += b;
    }
    return s;
}

// ---- Fake disk ----

using vemotest::DiskCall;
using vemotest::DiskReply;

class FakeDisk {
  public:
    std::vector<DiskCall> calls;
    std::function<DiskReply(const DiskCall &)> answer;

    void Install()
    {
        Current() = this;
        g_vemoDiskIo.pfnIoctl = Ioctl;
    }

    // The commands of the requests in order (vemotest::DiskCommandName).
    std::vector<std::string> Commands() const
    {
        std::vector<std::string> names;
        for (const DiskCall &c : calls) {
            names.push_back(vemotest::DiskCommandName(c));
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
        const vemotest::RequestMemory mem = vemotest::OwnMemory();
        const uint64_t address = reinterpret_cast<uint64_t>(arg);
        DiskCall call;
        vemotest::DiskRequestDecode(request, address, mem, &call);
        char link[64];
        char target[256] = {};
        snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
        if (readlink(link, target, sizeof(target) - 1) > 0) {
            call.device = target;
        }
        disk->calls.push_back(call);
        DiskReply reply = disk->answer ? disk->answer(call) : DiskReply{};
        if (reply.err != 0) {
            errno = reply.err;
            return -1;
        }
        vemotest::DiskReplyApply(request, address, reply, mem);
        return 0;
    }
};

// ---- Fake appliance ----

// Settings of the fake appliance: the USB mask covers sdq; the debug
// overrides allowed; the virtual platform.
inline const std::string kConf = "usbportcfg=\"0x10000\"\ninternalportcfg=\"0xff\"\n";
inline const std::string kDebugConf = kConf + "support_disk_status_debug=\"yes\"\n";
inline const std::string kVirtualConf = kConf + "vemobios=\"hvgx64\"\n";

// One disk of the fake sysfs.
struct FakeDiskNode {
    std::string name = "sda";
    int host = 0;
    std::string procName = "ahci\n"; // empty: no host file
    std::string vendor = "ATA     \n";
    std::string model = "HAT5300-8T\n";
    std::string state = "running\n";
    std::string rotational = "1\n";
};

// Built inside an isolated child with a fake root (vemotest::PassesIsolated
// with fakeRoot): /sys, /etc.defaults, /run, /usr/vemo over an overlay, a
// /dev with the system-log socket and the disks as plain files.
class Appliance {
  public:
    vemotest::DevWithLog dev;

    void Setup(const std::string &conf = kConf)
    {
        for (const char *dir : {"/sys", "/run", "/etc.defaults", "/var"}) {
            mkdir(dir, 0755);
        }
        ASSERT_EQ(0, mount("tmpfs", "/var", "tmpfs", 0, "mode=0755"));
        std::filesystem::create_directories("/var/ovl/upper");
        std::filesystem::create_directories("/var/ovl/work");
        ASSERT_EQ(0, mount("overlay", "/usr", "overlay", 0,
                           "lowerdir=/usr,upperdir=/var/ovl/upper,workdir=/var/ovl/work"));
        std::filesystem::create_directories("/usr/vemo/bin");
        std::filesystem::create_directories("/usr/vemo/sbin");
        std::filesystem::create_directories("/run/vemostorage/disks");
        std::filesystem::create_directories("/sys/block");
        dev.Setup();
        Write("/etc.defaults/vemoinfo.conf", conf);
    }

    static void Write(const std::string &path, const std::string &text, mode_t mode = 0644)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        ASSERT_TRUE(vemotest::WriteFile(path, text, mode)) << path;
        chmod(path.c_str(), mode);
    }

    // The disk's sysfs folders with real relative links, and "/dev/<name>".
    void AddDisk(const FakeDiskNode &d)
    {
        const std::string h = std::to_string(d.host);
        const std::string hostDir = "/sys/devices/platform/ata" + h + "/host" + h;
        const std::string scsi = hostDir + "/target" + h + ":0:0/" + h + ":0:0:0";
        const std::string block = scsi + "/block/" + d.name;
        Write(scsi + "/vendor", d.vendor);
        Write(scsi + "/model", d.model);
        Write(scsi + "/state", d.state);
        Write(block + "/queue/rotational", d.rotational);
        if (!d.procName.empty()) {
            Write(hostDir + "/scsi_host/host" + h + "/proc_name", d.procName);
        }
        ASSERT_EQ(0, symlink(("../../../" + h + ":0:0:0").c_str(), (block + "/device").c_str()));
        ASSERT_EQ(0, symlink(("../devices/platform/ata" + h + "/host" + h + "/target" + h +
                              ":0:0/" + h + ":0:0:0/block/" + d.name)
                                 .c_str(),
                             ("/sys/block/" + d.name).c_str()));
        Write("/dev/" + d.name, "");
    }

    // An attribute of the per-disk cache.
    void Cache(const std::string &name, const std::string &attr, const std::string &value)
    {
        Write("/run/vemostorage/disks/" + name + "/" + attr, value);
    }

    // A stand-in tool: appends its arguments, one a line and then "--", to
    // /var/<name>.calls, prints /var/<name>.out and exits with the number in
    // /var/<name>.rc (0 when missing).
    static void StandIn(const std::string &path)
    {
        const std::string name = std::filesystem::path(path).filename();
        Write(path,
              "#!/bin/sh\n"
              "for a in \"$@\"; do echo \"$a\" >> /var/" +
                  name +
                  ".calls; done\n"
                  "echo -- >> /var/" +
                  name +
                  ".calls\n"
                  "[ -f /var/" +
                  name + ".hook ] && . /var/" + name +
                  ".hook\n"
                  "cat /var/" +
                  name +
                  ".out 2>/dev/null\n"
                  "exit $(cat /var/" +
                  name + ".rc 2>/dev/null || echo 0)\n",
              0755);
    }
    static std::string Calls(const std::string &name)
    {
        return vemotest::ReadFile("/var/" + name + ".calls");
    }
};

// Runs `body` in a child with a fake root of its own.
inline void InAppliance(const std::function<void()> &body)
{
    EXPECT_TRUE(vemotest::PassesIsolated({.fakeRoot = true}, body));
}

} // namespace smarttest
