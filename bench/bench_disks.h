// What the disk benchmarks share to build their fake appliances.
#pragma once

#include <scsi/sg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "smartctl/vemo_disk_io.h"
#include "smartctl/vemo_smart.h"
#include "tests/support/ata_blocks.h"
#include "tests/support/disk_requests.h"

namespace benchdisks {

// The kernel name of the disk of an index: sda, ..., sdz, sdaa, ...
inline std::string DiskName(int index)
{
    std::string letters;
    for (int n = index + 1; n > 0; n = (n - 1) / 26) {
        letters.insert(letters.begin(), char('a' + (n - 1) % 26));
    }
    return "sd" + letters;
}

// mkdir -p: true when the folder is there.
inline bool MakeDirs(const std::string &path)
{
    for (size_t i = 1; i <= path.size(); i++) {
        if (i == path.size() || path[i] == '/') {
            mkdir(path.substr(0, i).c_str(), 0755);
        }
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Writes the file anew: true when all of it was written.
inline bool WriteFile(const std::string &path, const std::string &content)
{
    FILE *fp = fopen(path.c_str(), "w");
    if (!fp) {
        return false;
    }
    fputs(content.c_str(), fp);
    return fclose(fp) == 0;
}

// Adds SATA disk `index` under `root` in the kernel's layout: its AHCI host
// with the driver's name, a SCSI device with its model (and "running" state
// when asked), the block folder below it with its size and block size, and
// the link in /sys/block. True when all of it was made.
inline bool SataDiskAdd(const std::string &root, int index, bool withState)
{
    const std::string name = DiskName(index);
    const std::string i = std::to_string(index);
    const std::string scsi = i + ":0:0:0";
    const std::string host =
        "devices/pci0000:00/0000:00:17.0/ata" + std::to_string(index + 1) + "/host" + i;
    const std::string dev = host + "/target" + i + ":0:0/" + scsi;
    const std::string block = root + "/sys/" + dev + "/block/" + name;
    return MakeDirs(block + "/queue") && MakeDirs(root + "/sys/block") &&
           MakeDirs(root + "/sys/" + host + "/scsi_host/host" + i) &&
           WriteFile(root + "/sys/" + host + "/scsi_host/host" + i + "/proc_name", "ahci\n") &&
           WriteFile(root + "/sys/" + dev + "/model", "VEMO HAT5300-4T \n") &&
           (!withState || WriteFile(root + "/sys/" + dev + "/state", "running\n")) &&
           WriteFile(block + "/size", "7814037168\n") &&
           WriteFile(block + "/queue/logical_block_size", "512\n") &&
           symlink(("../../../" + scsi).c_str(), (block + "/device").c_str()) == 0 &&
           symlink(("../" + dev + "/block/" + name).c_str(),
                   (root + "/sys/block/" + name).c_str()) == 0;
}

// What every fake disk answers: its IDENTIFY data and its SMART values.
inline std::string g_identify;
inline std::string g_values;

// The fake disk: IDENTIFY and SMART READ DATA answered from the blocks
// above, through the drive command or the pass-through of a USB disk.
inline int FakeDiskIoctl(int, unsigned long request, void *arg)
{
    if (request == vemotest::kHdioDriveCmd && arg) {
        unsigned char *regs = static_cast<unsigned char *>(arg);
        memcpy(regs + 4, (regs[0] == 0xEC ? g_identify : g_values).data(), SMART_BLOCK_SIZE);
    } else if (request == vemotest::kSgIo) {
        sg_io_hdr_t *hdr = static_cast<sg_io_hdr_t *>(arg);
        if (hdr->dxferp) {
            memcpy(hdr->dxferp, (hdr->cmdp[14] == 0xEC ? g_identify : g_values).data(),
                   SMART_BLOCK_SIZE);
        }
    }
    return 0;
}

// Puts the fake disk behind every request: serial `serial`, firmware
// "FW01", temperature attribute 194 at `celsius`, a good checksum.
inline void FakeDiskInstall(const std::string &serial, int celsius)
{
    g_identify = vemotest::IdentifyBlock(
        {.serial = serial, .firmware = "FW01", .model = "", .word0 = 0, .signature = false});
    g_values = vemotest::ValuesBlock({{194, {static_cast<unsigned char>(celsius)}}});
    g_vemoDiskIo.pfnIoctl = FakeDiskIoctl;
}

} // namespace benchdisks
