// Disks whose faults a test controls, served by FUSE for loop devices: each
// regular file <name> of the image folder is the disk <name> in the mount
// folder, and the file "ctl" there sets and shows their modes.
//
//   pass  writes and flushes reach the image
//   eio   writes and flushes fail with EIO
//   drop  writes and flushes are acknowledged and thrown away
//   cut   as drop: the power is off until "reboot"
//
// Reads always serve the image as it is. Each disk counts the write
// requests (writes and zeroed or discarded ranges) that reach it, whatever
// its mode. Lines written to "ctl": "<disk> <mode>" sets one disk, "cut"
// sets every disk to cut, "reboot" every disk to pass; "<disk> count"
// starts the disk's count again at 0; "<disk> cutafter N" starts it again
// too and lets N more write requests reach the disk, then cuts every disk
// at the next one (a power cut right after the N-th write of a step). A
// read of "ctl" gives "<disk> <mode> <count>" for each disk.
// Every file is opened with direct I/O, so the kernel keeps no cache of the
// disks and each read of a loop device reaches this program. One thread
// serves every request in turn: a mode set by "ctl" holds for each data
// request that arrives after it.
//
//   fault_disk <mount point> <image folder>
#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char *const kModes[] = {"pass", "eio", "drop", "cut"};
enum Mode {
    kPass,
    kEio,
    kDrop,
    kCut
};

struct DiskState {
    Mode mode = kPass;
    long writes = 0;    // write requests since the count started
    long cutAfter = -1; // with a cut armed: the writes that still pass
};

std::string g_images;
std::map<std::string, DiskState> g_disks; // a disk not named here passes, counted from 0

bool IsCtl(const char *path) { return strcmp(path, "/ctl") == 0; }

// The disks: the regular files of the image folder, by name.
std::vector<std::string> Disks()
{
    std::vector<std::string> names;
    DIR *dir = opendir(g_images.c_str());
    while (dirent *e = dir ? readdir(dir) : nullptr) {
        struct stat st;
        std::string name = e->d_name;
        if (name != "ctl" && fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode)) {
            names.push_back(name);
        }
    }
    if (dir) {
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool IsDisk(const std::string &name)
{
    for (const std::string &d : Disks()) {
        if (d == name) {
            return true;
        }
    }
    return false;
}

Mode ModeOf(const std::string &name)
{
    auto it = g_disks.find(name);
    return it == g_disks.end() ? kPass : it->second.mode;
}

std::string CtlText()
{
    std::string text;
    for (const std::string &d : Disks()) {
        auto it = g_disks.find(d);
        text += d + " " + kModes[ModeOf(d)] + " " +
                std::to_string(it == g_disks.end() ? 0 : it->second.writes) + "\n";
    }
    return text;
}

// Every disk: the mode, no cut armed.
void SetAll(std::map<std::string, DiskState> &disks, Mode mode)
{
    for (const std::string &d : Disks()) {
        disks[d].mode = mode;
        disks[d].cutAfter = -1;
    }
}

// Counts a write request of the disk. The request after the armed number
// cuts the power of every disk, so that it and all later ones are lost.
void WriteArrives(const std::string &name)
{
    DiskState &disk = g_disks[name];
    disk.writes++;
    if (disk.cutAfter >= 0 && disk.writes > disk.cutAfter) {
        SetAll(g_disks, kCut);
    }
}

// "N" of a "cutafter" line: a count of 0 or more.
bool ParseCount(const std::string &text, long *pCount)
{
    char *end = nullptr;
    errno = 0;
    long n = strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || n < 0) {
        return false;
    }
    *pCount = n;
    return true;
}

// Carries out the lines of one write of "ctl": none when one is wrong.
bool Control(const std::string &text)
{
    std::map<std::string, DiskState> disks = g_disks;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string first, second, third, extra;
        words >> first >> second >> third >> extra;
        if (first.empty()) {
            continue;
        }
        if (!extra.empty()) {
            return false;
        }
        if (second.empty() && (first == "cut" || first == "reboot")) {
            SetAll(disks, first == "cut" ? kCut : kPass);
            continue;
        }
        if (!IsDisk(first)) {
            return false;
        }
        DiskState &disk = disks[first];
        if (second == "cutafter") {
            if (!ParseCount(third, &disk.cutAfter)) {
                return false;
            }
            disk.writes = 0;
            continue;
        }
        if (!third.empty()) {
            return false;
        }
        if (second == "count") {
            disk.writes = 0;
            continue;
        }
        int mode = 0;
        while (mode < 4 && second != kModes[mode]) {
            mode++;
        }
        if (mode == 4) {
            return false;
        }
        disk.mode = static_cast<Mode>(mode);
        disk.cutAfter = -1;
    }
    g_disks = disks;
    return true;
}

int FsGetattr(const char *path, struct stat *st, fuse_file_info *)
{
    memset(st, 0, sizeof(*st));
    if (strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (IsCtl(path)) {
        st->st_mode = S_IFREG | 0666;
        st->st_nlink = 1;
        st->st_size = 4096;
        return 0;
    }
    struct stat image;
    if (!IsDisk(path + 1) || stat((g_images + path).c_str(), &image) != 0) {
        return -ENOENT;
    }
    st->st_mode = S_IFREG | 0600;
    st->st_nlink = 1;
    st->st_size = image.st_size;
    st->st_blocks = image.st_blocks;
    return 0;
}

int FsReaddir(const char *, void *buf, fuse_fill_dir_t fill, off_t, fuse_file_info *,
              fuse_readdir_flags)
{
    fill(buf, ".", nullptr, 0, FUSE_FILL_DIR_PLUS);
    fill(buf, "..", nullptr, 0, FUSE_FILL_DIR_PLUS);
    fill(buf, "ctl", nullptr, 0, FUSE_FILL_DIR_PLUS);
    for (const std::string &d : Disks()) {
        fill(buf, d.c_str(), nullptr, 0, FUSE_FILL_DIR_PLUS);
    }
    return 0;
}

int FsOpen(const char *path, fuse_file_info *fi)
{
    fi->direct_io = 1;
    fi->fh = 0;
    if (IsCtl(path)) {
        return 0;
    }
    if (!IsDisk(path + 1)) {
        return -ENOENT;
    }
    int fd = open((g_images + path).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return -errno;
    }
    fi->fh = static_cast<uint64_t>(fd) + 1;
    return 0;
}

int FsRelease(const char *, fuse_file_info *fi)
{
    if (fi->fh != 0) {
        close(static_cast<int>(fi->fh - 1));
    }
    return 0;
}

int FsTruncate(const char *path, off_t, fuse_file_info *) { return IsCtl(path) ? 0 : -EPERM; }

int FsRead(const char *path, char *buf, size_t size, off_t offset, fuse_file_info *fi)
{
    if (fi->fh != 0) {
        ssize_t n = pread(static_cast<int>(fi->fh - 1), buf, size, offset);
        return n < 0 ? -errno : static_cast<int>(n);
    }
    const std::string text = IsCtl(path) ? CtlText() : "";
    if (static_cast<size_t>(offset) >= text.size()) {
        return 0;
    }
    const size_t n = std::min(size, text.size() - static_cast<size_t>(offset));
    memcpy(buf, text.data() + offset, n);
    return static_cast<int>(n);
}

int FsWrite(const char *path, const char *buf, size_t size, off_t offset, fuse_file_info *fi)
{
    if (fi->fh == 0) {
        return IsCtl(path) && Control(std::string(buf, size)) ? static_cast<int>(size) : -EINVAL;
    }
    WriteArrives(path + 1);
    const Mode mode = ModeOf(path + 1);
    if (mode != kPass) {
        return mode == kEio ? -EIO : static_cast<int>(size);
    }
    ssize_t n = pwrite(static_cast<int>(fi->fh - 1), buf, size, offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

// The image is in memory: a flush has nothing to do but fail in eio mode.
int FsFsync(const char *path, int, fuse_file_info *fi)
{
    return fi->fh != 0 && ModeOf(path + 1) == kEio ? -EIO : 0;
}

// Discards and zeroed ranges of the loop device.
int FsFallocate(const char *path, int how, off_t offset, off_t length, fuse_file_info *fi)
{
    if (fi->fh == 0) {
        return -EOPNOTSUPP;
    }
    WriteArrives(path + 1);
    const Mode mode = ModeOf(path + 1);
    if (mode != kPass) {
        return mode == kEio ? -EIO : 0;
    }
    return fallocate(static_cast<int>(fi->fh - 1), how, offset, length) == 0 ? 0 : -errno;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s <mount point> <image folder>\n", argv[0]);
        return 2;
    }
    char images[PATH_MAX];
    if (!realpath(argv[2], images)) {
        perror(argv[2]);
        return 1;
    }
    g_images = images;
    fuse_operations ops = {};
    ops.getattr = FsGetattr;
    ops.readdir = FsReaddir;
    ops.open = FsOpen;
    ops.release = FsRelease;
    ops.truncate = FsTruncate;
    ops.read = FsRead;
    ops.write = FsWrite;
    ops.fsync = FsFsync;
    ops.fallocate = FsFallocate;
    char *args[] = {argv[0],
                    argv[1],
                    const_cast<char *>("-f"),
                    const_cast<char *>("-s"),
                    const_cast<char *>("-o"),
                    const_cast<char *>("allow_other,fsname=vemo-fault,subtype=vemo_fault"),
                    nullptr};
    return fuse_main(6, args, &ops, nullptr);
}
