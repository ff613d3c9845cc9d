// What the SMART tests share: builders of the 512-byte blocks disks answer
// (IDENTIFY data, SMART attribute values) kept as hex-dump text, the test
// kit's fake disk (tests/support/fake_disk.h), and a fake appliance root
// (sysfs, settings, per-disk cache, recording stand-ins of the outside
// tools) built in an isolated child.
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
#include "tests/support/fake_disk.h"
#include "tests/support/isolation.h"
#include "tests/support/tool_calls.h"
#include "tests/support/usr_overlay.h"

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
using vemotest::FakeDisk;

// ---- Fake appliance ----

// Settings of the fake appliance: the USB mask covers sdq; the debug
// overrides allowed; the virtual platform.
inline const std::string kConf = "usbportcfg=\"0x10000\"\ninternalportcfg=\"0xff\"\n";
inline const std::string kDebugConf = kConf + "support_disk_status_debug=\"yes\"\n";
inline const std::string kVirtualConf = kConf + "vemobios=\"hvgx64\"\n";

// One disk of the fake sysfs.
using FakeDiskNode = vemotest::SysfsDisk;

// The recorder behind the stand-ins, in the fake root; its bytes are read
// before the child leaves this machine's root.
constexpr char kRecorder[] = "/var/record";
inline const std::string &Recorder()
{
    static const std::string bytes = vemotest::ReadFile(VEMO_TOOL_RECORD);
    return bytes;
}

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
        ASSERT_TRUE(vemotest::UsrOverlay("/var/ovl"));
        std::filesystem::create_directories("/usr/vemo/bin");
        std::filesystem::create_directories("/usr/vemo/sbin");
        std::filesystem::create_directories("/run/vemostorage/disks");
        std::filesystem::create_directories("/sys/block");
        dev.Setup();
        Write("/etc.defaults/vemoinfo.conf", conf);
        Write(kRecorder, Recorder(), 0755);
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
        ASSERT_TRUE(vemotest::SysfsDiskAdd("", d)) << d.name;
        Write("/dev/" + d.name, "");
    }

    // An attribute of the per-disk cache.
    void Cache(const std::string &name, const std::string &attr, const std::string &value)
    {
        Write("/run/vemostorage/disks/" + name + "/" + attr, value);
    }

    // A stand-in tool: records its call in /var/<name>.calls through the
    // test kit's recorder, sources /var/<name>.hook when there, prints
    // /var/<name>.out and exits with the number in /var/<name>.rc (0 when
    // missing).
    static void StandIn(const std::string &path)
    {
        const std::string name = std::filesystem::path(path).filename();
        const std::string at = "/var/" + name;
        Write(path,
              "#!/bin/sh\n" + std::string(kRecorder) + " --log " + at + ".calls -- " + name +
                  " \"$@\"\n[ -f " + at + ".hook ] && . " + at + ".hook\ncat " + at +
                  ".out 2>/dev/null\nexit $(cat " + at + ".rc 2>/dev/null || echo 0)\n",
              0755);
    }
    // The tool's recorded arguments, one a line, each call ended by "--".
    static std::string Calls(const std::string &name)
    {
        std::string text;
        for (const auto &call :
             vemotest::ToolCalls(vemotest::ReadFile("/var/" + name + ".calls"))) {
            for (size_t i = 1; i < call.size(); i++) {
                text += call[i] + "\n";
            }
            text += "--\n";
        }
        return text;
    }
};

// Runs `body` in a child with a fake root of its own.
inline void InAppliance(const std::function<void()> &body)
{
    Recorder();
    EXPECT_TRUE(vemotest::PassesIsolated({.fakeRoot = true}, body));
}

} // namespace smarttest
