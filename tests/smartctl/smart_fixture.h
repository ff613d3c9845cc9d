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

#include "smartctl/vemo_smart.h"
#include "tests/support/isolation.h"

namespace smarttest {

// ---- Blocks ----

// ATA string field: two characters a word, the first in the high byte.
inline void PutAtaString(std::string &block, size_t offset, size_t size, const std::string &text)
{
    std::string padded = text;
    padded.resize(size, ' ');
    for (size_t i = 0; i + 1 < size; i += 2) {
        block[offset + i] = padded[i + 1];
        block[offset + i + 1] = padded[i];
    }
}

inline void PutWord(std::string &block, size_t word, unsigned value)
{
    block[2 * word] = static_cast<char>(value & 0xFF);
    block[2 * word + 1] = static_cast<char>(value >> 8);
}

// Sets byte 511 so that the block sums to 0, or to 1 when `good` is false.
inline void SetChecksum(std::string &block, bool good)
{
    unsigned sum = 0;
    for (size_t i = 0; i < 511; i++) {
        sum += static_cast<unsigned char>(block[i]);
    }
    block[511] = static_cast<char>((256 - (sum & 0xFF) + (good ? 0 : 1)) & 0xFF);
}

struct Identify {
    std::string serial = "QZ-ABC1234567";
    std::string firmware = "FW0123AB";
    unsigned word0 = 0x0040;
    unsigned word206 = 0x0000;
    bool signature = true; // A5h in byte 510
    bool goodChecksum = true;
};

inline std::string IdentifyBlock(const Identify &f = {})
{
    std::string block(512, '\0');
    PutWord(block, 0, f.word0);
    PutAtaString(block, 20, 20, f.serial);
    PutAtaString(block, 46, 8, f.firmware);
    PutAtaString(block, 54, 40, "VEMORA HAT5300-8T");
    PutWord(block, 206, f.word206);
    if (f.signature) {
        block[510] = static_cast<char>(0xA5);
        SetChecksum(block, f.goodChecksum);
    } else if (!f.goodChecksum) {
        block[511] = 0x33;
    }
    return block;
}

struct Attribute {
    unsigned char id;
    std::vector<unsigned char> raw; // up to six bytes, little-endian
};

inline std::string ValuesBlock(const std::vector<Attribute> &attrs, bool goodChecksum = true)
{
    std::string block(512, '\0');
    block[0] = 0x10;
    for (size_t i = 0; i < attrs.size(); i++) {
        const size_t at = 2 + 12 * i;
        block[at] = static_cast<char>(attrs[i].id);
        block[at + 1] = 0x23;
        block[at + 3] = 100;
        block[at + 4] = 100;
        for (size_t j = 0; j < attrs[i].raw.size() && j < 6; j++) {
            block[at + 5 + j] = static_cast<char>(attrs[i].raw[j]);
        }
    }
    SetChecksum(block, goodChecksum);
    return block;
}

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

// One request as it reached the disk.
struct DiskCall {
    unsigned long request = 0;
    std::string device; // the path behind the descriptor
    bool nullArg = false;
    std::string sent;    // registers, CDB, or the whole vendor block
    int interfaceId = 0; // SG_IO header fields
    int direction = 0;
    unsigned dxferLen = 0;
    unsigned cmdLen = 0;
    unsigned mxSbLen = 0;
    unsigned timeout = 0;
};

// How the disk answers.
struct DiskReply {
    int err = 0;              // errno of a failed request
    std::string data = {};    // bytes into the data area
    std::string sense = {};   // SG_IO sense bytes
    unsigned char status = 0; // SG_IO SCSI status
    unsigned short hostStatus = 0;
    int count = -1; // returned sector count (registers)
};

class FakeDisk {
  public:
    std::vector<DiskCall> calls;
    std::function<DiskReply(const DiskCall &)> answer;

    void Install()
    {
        Current() = this;
        g_vemoDiskIo.pfnIoctl = Ioctl;
    }

    // The requests whose first byte sent (or CDB byte 14 for pass-through)
    // is an ATA command, as "EC", "B0/D0" and the like; SCSI CDB opcodes as
    // "S12", "S4D".
    std::vector<std::string> Commands() const
    {
        std::vector<std::string> names;
        char b[16];
        for (const DiskCall &c : calls) {
            if (c.request == 0x031F && !c.nullArg) {
                snprintf(b, sizeof(b), c.sent[0] == '\xB0' ? "B0/%02X" : "%02X",
                         static_cast<unsigned char>(c.sent[c.sent[0] == '\xB0' ? 2 : 0]));
            } else if (c.request == 0x2285 && c.cmdLen == 16) {
                snprintf(b, sizeof(b), c.sent[14] == '\xB0' ? "B0/%02X" : "%02X",
                         static_cast<unsigned char>(c.sent[c.sent[14] == '\xB0' ? 4 : 14]));
            } else if (c.request == 0x2285) {
                snprintf(b, sizeof(b), "S%02X", static_cast<unsigned char>(c.sent[0]));
            } else {
                snprintf(b, sizeof(b), "R%lX", c.request);
            }
            names.push_back(b);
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
        DiskCall call;
        call.request = request;
        call.nullArg = arg == nullptr;
        char link[64];
        char target[256] = {};
        snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
        if (readlink(link, target, sizeof(target) - 1) > 0) {
            call.device = target;
        }
        auto *bytes = static_cast<unsigned char *>(arg);
        sg_io_hdr_t *hdr = static_cast<sg_io_hdr_t *>(arg);
        if (arg && request == 0x031F) {
            call.sent.assign(reinterpret_cast<char *>(bytes), 4);
        } else if (arg && request == 0x2285) {
            call.sent.assign(static_cast<char *>(static_cast<void *>(hdr->cmdp)), hdr->cmd_len);
            call.interfaceId = hdr->interface_id;
            call.direction = hdr->dxfer_direction;
            call.dxferLen = hdr->dxfer_len;
            call.cmdLen = hdr->cmd_len;
            call.mxSbLen = hdr->mx_sb_len;
            call.timeout = hdr->timeout;
        } else if (arg && request == 1) {
            // The lengths in the header say how far the driver may go.
            unsigned in = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24;
            call.sent.assign(reinterpret_cast<char *>(bytes), 8 + in);
        }
        disk->calls.push_back(call);
        DiskReply reply = disk->answer ? disk->answer(call) : DiskReply{};
        if (reply.err != 0) {
            errno = reply.err;
            return -1;
        }
        if (!arg) {
            return 0;
        }
        if (request == 0x031F) {
            memcpy(bytes + 4, reply.data.data(), std::min<size_t>(reply.data.size(), 512));
            if (reply.count >= 0) {
                bytes[2] = static_cast<unsigned char>(reply.count);
            }
        } else if (request == 0x030D) {
            memcpy(bytes, reply.data.data(), std::min<size_t>(reply.data.size(), 512));
        } else if (request == 0x2285) {
            if (hdr->dxferp) {
                memcpy(hdr->dxferp, reply.data.data(),
                       std::min<size_t>(reply.data.size(), hdr->dxfer_len));
            }
            const size_t cbSense = std::min<size_t>(reply.sense.size(), hdr->mx_sb_len);
            memcpy(hdr->sbp, reply.sense.data(), cbSense);
            hdr->sb_len_wr = static_cast<unsigned char>(cbSense);
            hdr->status = reply.status;
            hdr->host_status = reply.hostStatus;
            hdr->driver_status = cbSense > 0 ? 0x08 : 0;
        } else if (request == 1) {
            memcpy(bytes + 14, reply.data.data(), std::min<size_t>(reply.data.size(), 512));
            if (reply.count >= 0) {
                bytes[17] = static_cast<unsigned char>(reply.count);
            }
        }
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
