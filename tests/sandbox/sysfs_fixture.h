// A fake sysfs for the appliance sandbox: real folders, files and relative
// symlinks in the kernel's layout, made from a table and shown at "/sys".
//
// The default table is one appliance: an on-board AHCI controller with the
// internal disks sda and sdb, the cache disk sdc and the eSATA disk sdq; a
// Q75C35-J7 card (PCI slot 1) holding the M.2 SATA disk nvc1 and eth2; a
// CA3R1 card (slot 2) holding nvme0n1; the USB disk sdu; an expansion-unit
// chip behind host7 with sdra and sdrb; the device-mapper device dm-0 over
// sda and sdb; and sysd0. A test changes the rows it needs, then builds.
#pragma once

#include <string>
#include <vector>

#include "sandbox.h"

namespace sandbox {

enum class SysfsKind {
    Dir,
    File,
    Link
};

// One row: a path below /sys ("/devices/..."), its kind, and a file's
// content or a link's target (a path below /sys, made relative on build).
struct SysfsNode {
    std::string path;
    SysfsKind kind;
    std::string content;
};

using SysfsTable = std::vector<SysfsNode>;

// The sysfs path of a disk's folder in the default table ("/devices/.../block/sda").
std::string SysfsDiskDir(const std::string &name);
// The sysfs path of the SCSI device above a disk ("/devices/.../0:0:0:0").
std::string SysfsScsiDeviceDir(const std::string &name);

// The default appliance described above.
SysfsTable ApplianceSysfs();

// Rows of one SCSI disk `name` under the folder `scsiDevice` of a SCSI
// device, with its "/block" link.
void SysfsAddDisk(SysfsTable &table, const std::string &scsiDevice, const std::string &name,
                  const std::string &dev, unsigned long long sectors);

// A PCI "config" of 4096 bytes holding `dword` (little-endian) at `offset`.
std::string PciConfig(unsigned offset, unsigned dword);

// Replaces the content of the row at `path` (adding a file row when none).
void SysfsSet(SysfsTable &table, const std::string &path, const std::string &content);
// Drops the rows at `path` and below it.
void SysfsRemove(SysfsTable &table, const std::string &path);

// Writes the table below the host folder `hostDir` (made anew).
void SysfsWrite(const SysfsTable &table, const std::string &hostDir);
// Writes the table into a new folder of the appliance's scratch folder and
// shows it at /sys (over an earlier build); returns that host folder, whose
// changes the runs see at once.
std::string SysfsBuild(Appliance &appliance, const SysfsTable &table);

} // namespace sandbox
