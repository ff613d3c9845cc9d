// A fake sysfs as a table of rows (folders, files, relative links) in the
// kernel's layout, written into a folder: the disks of the unit tests, the
// benchmarks and the appliance sandbox are all made of these rows. Needs
// nothing of GoogleTest, so the sandbox's fixture library uses it too.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace vemotest {

enum class SysfsKind {
    Dir,
    File,
    Link
};

// One row: a path below /sys ("/devices/..."), its kind, and a file's
// content or a link's target (a path below /sys, made relative on writing).
struct SysfsNode {
    std::string path;
    SysfsKind kind;
    std::string content;
};

using SysfsTable = std::vector<SysfsNode>;

// One SCSI disk. A file whose text is empty is left out.
struct SysfsDisk {
    std::string name = "sda";
    int host = 0;
    std::string procName = "ahci\n"; // scsi_host/host<N>/proc_name
    std::string vendor = "ATA     \n";
    std::string model = "HAT5300-8T\n";
    std::string state = "running\n";
    std::string rotational = "1\n"; // block/<name>/queue/rotational
    std::string size = {};          // block/<name>/size
    std::string blockSize = {};     // block/<name>/queue/logical_block_size
    std::string dev = {};           // block/<name>/dev
    std::string parent = {};        // the host's parent below /sys; "" devices/platform/ata<N>
};

// The relative form of `target` seen from the folder holding `link`.
inline std::string SysfsRelativeTarget(const std::string &link, const std::string &target)
{
    auto split = [](const std::string &path) {
        std::vector<std::string> parts;
        for (size_t start = 0; start < path.size();) {
            size_t end = path.find('/', start);
            end = end == std::string::npos ? path.size() : end;
            if (end > start) {
                parts.push_back(path.substr(start, end - start));
            }
            start = end + 1;
        }
        return parts;
    };
    std::vector<std::string> from = split(link);
    from.pop_back();
    std::vector<std::string> to = split(target);
    size_t common = 0;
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
    return rel.empty() ? "." : rel;
}

// The rows of disk `d` below the folder `scsiDevice` of its SCSI device:
// the device's files, its block folder with a "device" link up to it, and
// the link in /block.
inline void SysfsDiskRows(SysfsTable &t, const std::string &scsiDevice, const SysfsDisk &d)
{
    const std::string block = scsiDevice + "/block/" + d.name;
    const std::pair<std::string, const std::string &> files[] = {
        {scsiDevice + "/model", d.model},
        {scsiDevice + "/state", d.state},
        {scsiDevice + "/vendor", d.vendor},
        {block + "/dev", d.dev},
        {block + "/size", d.size},
        {block + "/queue/logical_block_size", d.blockSize},
        {block + "/queue/rotational", d.rotational},
    };
    t.push_back({block + "/queue", SysfsKind::Dir, ""});
    for (const auto &[path, text] : files) {
        if (!text.empty()) {
            t.push_back({path, SysfsKind::File, text});
        }
    }
    t.push_back({block + "/device", SysfsKind::Link, scsiDevice});
    t.push_back({"/block/" + d.name, SysfsKind::Link, block});
}

// The rows of disk `d` with its host: the host folder below `d.parent`
// with its driver's name, target <N>:0:0 and LUN <N>:0:0:0.
inline SysfsTable SysfsDiskTable(const SysfsDisk &d)
{
    const std::string h = std::to_string(d.host);
    const std::string host =
        "/" + (d.parent.empty() ? "devices/platform/ata" + h : d.parent) + "/host" + h;
    SysfsTable t;
    if (!d.procName.empty()) {
        t.push_back({host + "/scsi_host/host" + h + "/proc_name", SysfsKind::File, d.procName});
    }
    SysfsDiskRows(t, host + "/target" + h + ":0:0/" + h + ":0:0:0", d);
    return t;
}

// Writes the table below the folder `sysDir` (its folders made as needed):
// false, with what failed in `pWhy`, when a row cannot be made.
inline bool SysfsTableWrite(const SysfsTable &t, const std::string &sysDir, std::string *pWhy)
{
    auto fail = [pWhy](const std::string &what) {
        *pWhy = what + ": " + strerror(errno);
        return false;
    };
    auto makeDirs = [](const std::string &path) {
        for (size_t pos = 1; pos <= path.size(); ++pos) {
            if ((pos == path.size() || path[pos] == '/') &&
                mkdir(path.substr(0, pos).c_str(), 0755) != 0 && errno != EEXIST) {
                return false;
            }
        }
        return true;
    };
    if (!makeDirs(sysDir)) {
        return fail("mkdir " + sysDir);
    }
    for (const SysfsNode &node : t) {
        const std::string host = sysDir + node.path;
        if (!makeDirs(host.substr(0, host.rfind('/'))) ||
            (node.kind == SysfsKind::Dir && !makeDirs(host))) {
            return fail("mkdir " + host);
        }
        if (node.kind == SysfsKind::File) {
            int fd =
                open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
            bool ok = fd >= 0 && write(fd, node.content.data(), node.content.size()) ==
                                     static_cast<ssize_t>(node.content.size());
            if (fd >= 0 && close(fd) != 0) {
                ok = false;
            }
            if (!ok) {
                return fail("write " + host);
            }
        }
        if (node.kind == SysfsKind::Link &&
            symlink(SysfsRelativeTarget(node.path, node.content).c_str(), host.c_str()) != 0) {
            return fail("symlink " + host);
        }
    }
    return true;
}

// Adds disk `d` with its host under `root` + "/sys": true when all of it
// was made (else what failed is on stderr).
inline bool SysfsDiskAdd(const std::string &root, const SysfsDisk &d)
{
    std::string why;
    if (!SysfsTableWrite(SysfsDiskTable(d), root + "/sys", &why)) {
        fprintf(stderr, "sysfs disk %s: %s\n", d.name.c_str(), why.c_str());
        return false;
    }
    return true;
}

} // namespace vemotest
