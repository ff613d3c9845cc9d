// What the disk benchmarks share to build their fake appliances.
#pragma once

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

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

// Adds SATA disk `index` under `root` in the kernel's layout: a SCSI device
// with its model (and "running" state when asked), the block folder below it
// with its size and block size, and the link in /sys/block. True when all of
// it was made.
inline bool SataDiskAdd(const std::string &root, int index, bool withState)
{
    const std::string name = DiskName(index);
    const std::string i = std::to_string(index);
    const std::string scsi = i + ":0:0:0";
    const std::string dev = "devices/pci0000:00/0000:00:17.0/ata" + std::to_string(index + 1) +
                            "/host" + i + "/target" + i + ":0:0/" + scsi;
    const std::string block = root + "/sys/" + dev + "/block/" + name;
    return MakeDirs(block + "/queue") && MakeDirs(root + "/sys/block") &&
           WriteFile(root + "/sys/" + dev + "/model", "VEMO HAT5300-4T \n") &&
           (!withState || WriteFile(root + "/sys/" + dev + "/state", "running\n")) &&
           WriteFile(block + "/size", "7814037168\n") &&
           WriteFile(block + "/queue/logical_block_size", "512\n") &&
           symlink(("../../../" + scsi).c_str(), (block + "/device").c_str()) == 0 &&
           symlink(("../" + dev + "/block/" + name).c_str(),
                   (root + "/sys/block/" + name).c_str()) == 0;
}

} // namespace benchdisks
