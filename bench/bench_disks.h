// What the disk benchmarks share to build their fake appliances: the
// on-board SATA disks of the test kit's fake sysfs, and the fake disk
// answering every one of them.
#pragma once

#include <string>

#include "tests/support/ata_blocks.h"
#include "tests/support/fake_disk.h"

namespace benchdisks {

using vemotest::DiskName;

// Adds SATA disk `index` under `root` in the kernel's layout: its AHCI host
// on the board's controller, a SCSI device with its model (and "running"
// state when asked), the block folder below it with its size and block size,
// and the link in /sys/block. True when all of it was made.
inline bool SataDiskAdd(const std::string &root, int index, bool withState)
{
    return vemotest::SysfsDiskAdd(
        root, {.name = DiskName(index),
               .host = index,
               .procName = "ahci\n",
               .vendor = "",
               .model = "VEMO HAT5300-4T \n",
               .state = withState ? "running\n" : "",
               .rotational = "",
               .size = "7814037168\n",
               .blockSize = "512\n",
               .parent = "devices/pci0000:00/0000:00:17.0/ata" + std::to_string(index + 1)});
}

// Puts the fake disk behind every request, not recording them: serial
// `serial`, firmware "FW01", temperature attribute 194 at `celsius`, a good
// checksum.
inline void FakeDiskInstall(const std::string &serial, int celsius)
{
    static vemotest::FakeDisk disk;
    disk.record = false;
    disk.answer = vemotest::AtaDiskAnswers(
        vemotest::IdentifyBlock(
            {.serial = serial, .firmware = "FW01", .model = "", .word0 = 0, .signature = false}),
        vemotest::ValuesBlock({{194, {static_cast<unsigned char>(celsius)}}}));
    disk.Install();
}

} // namespace benchdisks
