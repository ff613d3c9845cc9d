// The fake sysfs of the appliance sandbox.
#include "sysfs_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <stdexcept>

#include "sandbox_internal.h"

namespace sandbox {
namespace {

// Describes a sysfs tree as a flat table of folders, files and links, then writes it to disk.
// ApplianceSysfs fills the default table, which callers can alter with SysfsSet, SysfsRemove and
// SysfsAddDisk before SysfsBuild writes it into a fresh host folder and binds that over "/sys".
// Paths and link targets in the table are absolute from the sysfs root; links become relative only
// when written. Changing a table after a build has no effect on the tree already written.
const char kPci[] = "/devices/pci0000:00";

// Where each disk of the default table sits: its SCSI device folder.
const std::map<std::string, std::string> &ScsiDevices()
{
    // The host folders in these paths must agree with the ones ApplianceSysfs passes to
    // AddScsiHost, or a disk would sit under a host that has no scsi_host entry.
    static const std::map<std::string, std::string> devices = {
        {"sda", std::string(kPci) + "/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0"},
        {"sdb", std::string(kPci) + "/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0"},
        {"sdc", std::string(kPci) + "/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0"},
        {"sdq", std::string(kPci) + "/0000:00:17.0/ata4/host3/target3:0:0/3:0:0:0"},
        {"nvc1", std::string(kPci) +
                     "/0000:00:1c.0/0000:01:00.0/0000:02:00.0/0000:03:00.0/ata5/host4/"
                     "target4:0:0/4:0:0:0"},
        {"sdu", std::string(kPci) + "/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0"},
        {"sdra", std::string(kPci) + "/0000:00:1f.2/ata7/host7/target7:0:0/7:0:0:0"},
        {"sdrb", std::string(kPci) + "/0000:00:1f.2/ata7/host7/target7:1:0/7:1:0:0"},
    };
    return devices;
}

// Empty parts are dropped, so "/a//b/" gives "a" and "b", and "/" gives nothing.
std::vector<std::string> Split(const std::string &path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (end > start) {
            parts.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

// The relative form of `target` seen from the folder holding `link`.
std::string RelativeTarget(const std::string &link, const std::string &target)
{
    std::vector<std::string> from = Split(link);
    // Drops the link's own name, since a relative target is resolved from the folder holding the
    // link. The link path must therefore have at least one part.
    from.pop_back();
    std::vector<std::string> to = Split(target);
    size_t common = 0;
    // Skips the shared leading folders; each folder left in `from` costs one "../". A link
    // "/x/block/sda/device" to "/x" shares one part and gives "../../", while "/block/sda" to
    // "/devices/d" shares none and gives "../devices/d".
    while (common < from.size() && common < to.size() && from[common] == to[common]) {
        common++;
    }
    std::string rel;
    for (size_t i = common; i < from.size(); i++) {
        rel += "../";
    }
    for (size_t i = common; i < to.size(); i++) {
        rel += to[i] + (i + 1 < to.size() ? "/" : "");
    }
    // Empty when the target is the very folder that holds the link.
    return rel.empty() ? "." : rel;
}

// Appends without looking for an existing node of that path; use SysfsSet to change one.
void AddFile(SysfsTable &t, const std::string &path, const std::string &content)
{
    t.push_back({path, SysfsKind::File, content});
}

void AddLink(SysfsTable &t, const std::string &path, const std::string &target)
{
    t.push_back({path, SysfsKind::Link, target});
}

void AddAtaPort(SysfsTable &t, const std::string &ataDir, const std::string &portNo)
{
    // The last path part is repeated below "ata_port", as sysfs does: ".../ata5" gets
    // ".../ata5/ata_port/ata5/port_no".
    const std::string name = ataDir.substr(ataDir.rfind('/') + 1);
    AddFile(t, ataDir + "/ata_port/" + name + "/port_no", portNo + "\n");
}

// Adds the host's driver name and the "/class/scsi_host" link through which the host can be found
// without knowing its PCI path.
void AddScsiHost(SysfsTable &t, const std::string &hostDir, const std::string &procName)
{
    const std::string name = hostDir.substr(hostDir.rfind('/') + 1);
    AddFile(t, hostDir + "/scsi_host/" + name + "/proc_name", procName + "\n");
    AddLink(t, "/class/scsi_host/" + name, hostDir + "/scsi_host/" + name);
}

} // namespace

// Throws for a name outside the default table, so a mistyped disk stops the setup instead of
// producing an odd path.
std::string SysfsScsiDeviceDir(const std::string &name)
{
    auto it = ScsiDevices().find(name);
    if (it == ScsiDevices().end()) {
        throw std::runtime_error("no SCSI disk " + name + " in the default sysfs");
    }
    return it->second;
}

// Virtual and NVMe disks have no SCSI device folder and are placed here by name; any other name
// goes through SysfsScsiDeviceDir and throws if unknown there.
std::string SysfsDiskDir(const std::string &name)
{
    if (name == "dm-0" || name == "sysd0") {
        return "/devices/virtual/block/" + name;
    }
    if (name == "nvme0n1") {
        return std::string(kPci) +
               "/0000:00:1d.0/0000:05:00.0/0000:06:00.0/0000:07:00.0/nvme/nvme0/nvme0n1";
    }
    return SysfsScsiDeviceDir(name) + "/block/" + name;
}

std::string PciConfig(unsigned offset, unsigned dword)
{
    // 4096 bytes is the size of the PCI Express extended configuration space. The offset must
    // leave room for four bytes, so it may be at most 4092.
    std::string config(4096, '\0');
    for (int i = 0; i < 4; i++) {
        // Stored low byte first, as PCI configuration space is: the dword 0x80 at 0x420 puts 0x80
        // in byte 0x420 and zeros in the next three.
        config[offset + i] = static_cast<char>((dword >> (8 * i)) & 0xff);
    }
    return config;
}

// Adds a rotating disk with 512-byte logical blocks. A caller that wants other values overrides
// them afterwards with SysfsSet. The SCSI device folder is a parameter, so disks outside the
// default table can be added too.
void SysfsAddDisk(SysfsTable &t, const std::string &scsiDevice, const std::string &name,
                  const std::string &dev, unsigned long long sectors)
{
    const std::string dir = scsiDevice + "/block/" + name;
    AddFile(t, scsiDevice + "/model", "VEMO HAT5300-4T \n");
    AddFile(t, scsiDevice + "/state", "running\n");
    AddFile(t, scsiDevice + "/vendor", "ATA\n");
    AddFile(t, dir + "/dev", dev + "\n");
    // Sysfs counts size in units of 512 bytes whatever the logical block size: 1953525168 is about
    // 1 TB.
    AddFile(t, dir + "/size", std::to_string(sectors) + "\n");
    AddFile(t, dir + "/queue/logical_block_size", "512\n");
    AddFile(t, dir + "/queue/rotational", "1\n");
    // The two links join both views: from "/block/<name>" to the disk's folder, and from there
    // back to the SCSI device with its model and vendor.
    AddLink(t, dir + "/device", scsiDevice);
    AddLink(t, "/block/" + name, dir);
}

SysfsTable ApplianceSysfs()
{
    SysfsTable t;
    const std::string pci = kPci;
    const std::string ahci = pci + "/0000:00:17.0";
    const char *ahciDisks[] = {"sda", "sdb", "sdc", "sdq"};
    for (int i = 0; i < 4; i++) {
        // ATA ports count from 1 and hosts from 0: for i = 2 this is ata3 with host2, disk sdc and
        // device number 8:32. The step of 16 is the range of minors an sd disk takes.
        const std::string ata = ahci + "/ata" + std::to_string(i + 1);
        AddAtaPort(t, ata, std::to_string(i + 1));
        AddScsiHost(t, ata + "/host" + std::to_string(i), "ahci");
        SysfsAddDisk(t, SysfsScsiDeviceDir(ahciDisks[i]), ahciDisks[i],
                     "8:" + std::to_string(16 * i), 1953525168);
    }
    // Turns sdb into a non-rotating disk with 4096-byte blocks. It has to follow the loop, so that
    // SysfsSet finds the nodes and replaces their content.
    SysfsSet(t, SysfsDiskDir("sdb") + "/queue/rotational", "0\n");
    SysfsSet(t, SysfsDiskDir("sdb") + "/queue/logical_block_size", "4096\n");

    // The Q75C35-J7 card in PCI slot 1: its switch, an M.2 SATA controller
    // and a network port.
    const std::string card2 = pci + "/0000:00:1c.0/0000:01:00.0";
    AddFile(t, card2 + "/vendor", "0x1b21\n");
    AddFile(t, card2 + "/device", "0x2824\n");
    AddFile(t, card2 + "/subsystem_vendor", "0x7053\n");
    AddFile(t, card2 + "/subsystem_device", "0x2002\n");
    AddFile(t, card2 + "/config", PciConfig(0x420, 0));
    const std::string ata5 = card2 + "/0000:02:00.0/0000:03:00.0/ata5";
    AddAtaPort(t, ata5, "1");
    AddScsiHost(t, ata5 + "/host4", "ahci");
    SysfsAddDisk(t, SysfsScsiDeviceDir("nvc1"), "nvc1", "8:64", 500118192);
    const std::string eth = card2 + "/0000:02:01.0/0000:04:00.0";
    // Pushed directly, as the helpers above make only files and links.
    t.push_back({eth + "/net/eth2", SysfsKind::Dir, ""});
    AddLink(t, eth + "/net/eth2/device", eth);
    AddLink(t, "/class/net/eth2", eth + "/net/eth2");

    // The CA3R1 card in PCI slot 2, told from the CA3R4 by its config dword.
    const std::string card1 = pci + "/0000:00:1d.0/0000:05:00.0";
    AddFile(t, card1 + "/vendor", "0x111d\n");
    AddFile(t, card1 + "/device", "0x806e\n");
    AddFile(t, card1 + "/config", PciConfig(0x420, 0x00000080));
    const std::string nvme = SysfsDiskDir("nvme0n1");
    // Written out by hand because SysfsAddDisk would add a SCSI device folder with model, state
    // and vendor, which this disk does not have.
    AddFile(t, nvme + "/dev", "259:0\n");
    AddFile(t, nvme + "/size", "1000215216\n");
    AddFile(t, nvme + "/queue/logical_block_size", "512\n");
    AddFile(t, nvme + "/queue/rotational", "0\n");
    AddLink(t, "/block/nvme0n1", nvme);

    // A USB disk.
    AddScsiHost(t, pci + "/0000:00:14.0/usb2/2-1/2-1:1.0/host6", "usb-storage");
    // As the 21st sd name, sdu starts at minor 20 * 16 = 320, which is 64 in the second sd major,
    // 65.
    SysfsAddDisk(t, SysfsScsiDeviceDir("sdu"), "sdu", "65:64", 62521344);

    // The expansion unit's chip behind host7.
    const std::string host7 = pci + "/0000:00:1f.2/ata7/host7";
    AddAtaPort(t, pci + "/0000:00:1f.2/ata7", "7");
    AddScsiHost(t, host7, "ahci");
    // The device list in this text names the two disks added below; keep them in step when
    // changing either.
    AddFile(t, host7 + "/scsi_host/host7/vemo_pm_info",
            "vendorid=\"0x1095\"\ndeviceid=\"0x3726\"\nEMID=\"0\"\nUnique=\"EQ879\"\n"
            "vemo_device_list=\"/dev/sdra,/dev/sdrb\"\nerror_handle=\"no\"\n"
            "sata_host=\"ata7\"\nport_no=\"1\"\ndeepsleep_support=\"no\"\n");
    // Both disks share host7 and differ in the target number, 7:0:0 against 7:1:0.
    SysfsAddDisk(t, SysfsScsiDeviceDir("sdra"), "sdra", "65:160", 1953525168);
    SysfsAddDisk(t, SysfsScsiDeviceDir("sdrb"), "sdrb", "65:176", 1953525168);

    // Virtual block devices.
    const std::string dm = SysfsDiskDir("dm-0");
    AddFile(t, dm + "/dev", "253:0\n");
    AddFile(t, dm + "/size", "1953525168\n");
    // The slaves links record which disks the mapped device is built on.
    AddLink(t, dm + "/slaves/sda", SysfsDiskDir("sda"));
    AddLink(t, dm + "/slaves/sdb", SysfsDiskDir("sdb"));
    AddLink(t, "/block/dm-0", dm);
    const std::string sysd = SysfsDiskDir("sysd0");
    AddFile(t, sysd + "/dev", "252:0\n");
    AddFile(t, sysd + "/size", "62521344\n");
    AddFile(t, sysd + "/queue/logical_block_size", "512\n");
    AddLink(t, "/block/sysd0", sysd);
    return t;
}

// Replaces the content of the first node with exactly this path and keeps its kind, so for a link
// the content is the new target. A path not in the table is added as a file.
void SysfsSet(SysfsTable &t, const std::string &path, const std::string &content)
{
    for (SysfsNode &node : t) {
        if (node.path == path) {
            node.content = content;
            return;
        }
    }
    AddFile(t, path, content);
}

void SysfsRemove(SysfsTable &t, const std::string &path)
{
    std::erase_if(t, [&](const SysfsNode &node) {
        // The added slash limits the match to whole path parts: removing ".../ata1" takes
        // ".../ata1/host0" along but leaves ".../ata10". Links elsewhere that point into the
        // removed part stay and dangle.
        return node.path == path || node.path.compare(0, path.size() + 1, path + "/") == 0;
    });
}

void SysfsWrite(const SysfsTable &t, const std::string &hostDir)
{
    MakeHostDirs(hostDir);
    for (const SysfsNode &node : t) {
        const std::string host = hostDir + node.path;
        // Parents are made for each node, so the table needs no entries for plain folders.
        MakeHostDirs(host.substr(0, host.rfind('/')));
        switch (node.kind) {
            case SysfsKind::Dir: MakeHostDirs(host); break;
            case SysfsKind::File: WriteHostFile(host, node.content, 0644); break;
            case SysfsKind::Link:
                // An absolute target such as "/devices/..." would be resolved from the root, not
                // from "/sys"; the relative form works both in the host folder and once bound.
                // symlink fails on an existing name, so a link listed twice throws.
                if (symlink(RelativeTarget(node.path, node.content).c_str(), host.c_str()) != 0) {
                    ThrowErrno("symlink " + host);
                }
                break;
        }
    }
}

std::string SysfsBuild(Appliance &appliance, const SysfsTable &t)
{
    // Each build is a new folder bound over the last one.
    std::string dir;
    // Takes the first number not yet used in the scratch folder, so the tree of an earlier build
    // is left untouched.
    for (int n = 0;; n++) {
        dir = appliance.Scratch() + "/sysfs" + std::to_string(n);
        struct stat st;
        if (lstat(dir.c_str(), &st) != 0) {
            break;
        }
    }
    // Written in full before the bind, so "/sys" does not show a half-built tree.
    SysfsWrite(t, dir);
    appliance.BindHostDir(dir, "/sys");
    return dir;
}

} // namespace sandbox
