// A stand-in for one expansion-unit host directory of the kernel, served
// by FUSE: "vemo_pm_info" is the text of <state>/info as it is at each
// read; "vemo_pm_gpio" takes commands, appends each to <state>/log as
// "w 0x..." and answers a read with "gpio=0x..." for the pin that the last
// command selected (3xxx: command >> 7; 9705: bits 10-13 + 16), taken from
// the "<pin>=<hex>" lines of <state>/pins (0 when absent), and logs "r".
// "tty" stands for a serial line without carrier: each open logs "open
// nonblock=<0|1>" and each write "tty nonblock=<0|1> <text>", with the file
// status flags the call came with.
//
//   gpio_fuse <mount point> <state folder> 3xxx|9705
#define FUSE_USE_VERSION 31
#include <errno.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string g_state;
bool g_is9705 = false;
unsigned g_lastCommand = 0;

std::string Slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void LogLine(const std::string &line)
{
    std::ofstream(g_state + "/log", std::ios::app) << line << "\n";
}

int SelectedPin()
{
    if (g_is9705) {
        return static_cast<int>((g_lastCommand >> 10) & 0xF) + 16;
    }
    return static_cast<int>(g_lastCommand >> 7);
}

std::string GpioText()
{
    std::istringstream pins(Slurp(g_state + "/pins"));
    std::string line;
    const std::string want = std::to_string(SelectedPin()) + "=";
    while (std::getline(pins, line)) {
        if (line.rfind(want, 0) == 0) {
            return "gpio=" + line.substr(want.size()) + "\n";
        }
    }
    return "gpio=0x0\n";
}

int FsGetattr(const char *path, struct stat *st, fuse_file_info *)
{
    memset(st, 0, sizeof(*st));
    if (strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (strcmp(path, "/vemo_pm_info") == 0 || strcmp(path, "/vemo_pm_gpio") == 0 ||
        strcmp(path, "/tty") == 0) {
        st->st_mode = S_IFREG | 0644;
        st->st_nlink = 1;
        st->st_size = 4096;
        return 0;
    }
    return -ENOENT;
}

int FsReaddir(const char *path, void *buf, fuse_fill_dir_t fill, off_t, fuse_file_info *,
              fuse_readdir_flags)
{
    fill(buf, ".", nullptr, 0, FUSE_FILL_DIR_PLUS);
    fill(buf, "..", nullptr, 0, FUSE_FILL_DIR_PLUS);
    fill(buf, "vemo_pm_info", nullptr, 0, FUSE_FILL_DIR_PLUS);
    fill(buf, "vemo_pm_gpio", nullptr, 0, FUSE_FILL_DIR_PLUS);
    fill(buf, "tty", nullptr, 0, FUSE_FILL_DIR_PLUS);
    return 0;
}

std::string NonBlock(const fuse_file_info *fi)
{
    return (fi->flags & O_NONBLOCK) != 0 ? "nonblock=1" : "nonblock=0";
}

int FsOpen(const char *path, fuse_file_info *fi)
{
    fi->direct_io = 1;
    if (strcmp(path, "/tty") == 0) {
        LogLine("open " + NonBlock(fi));
    }
    return 0;
}

int FsTruncate(const char *, off_t, fuse_file_info *) { return 0; }

int FsRead(const char *path, char *buf, size_t size, off_t offset, fuse_file_info *)
{
    std::string text;
    if (strcmp(path, "/vemo_pm_info") == 0) {
        text = Slurp(g_state + "/info");
    } else {
        text = GpioText();
        if (offset == 0) {
            LogLine("r");
        }
    }
    if (static_cast<size_t>(offset) >= text.size()) {
        return 0;
    }
    const size_t n = std::min(size, text.size() - static_cast<size_t>(offset));
    memcpy(buf, text.data() + offset, n);
    return static_cast<int>(n);
}

int FsWrite(const char *path, const char *buf, size_t size, off_t, fuse_file_info *fi)
{
    if (strcmp(path, "/tty") == 0) {
        LogLine("tty " + NonBlock(fi) + " " + std::string(buf, size));
        return static_cast<int>(size);
    }
    if (strcmp(path, "/vemo_pm_gpio") != 0) {
        return -EACCES;
    }
    const std::string text(buf, size);
    g_lastCommand = static_cast<unsigned>(strtoul(text.c_str(), nullptr, 16));
    LogLine("w " + text);
    return static_cast<int>(size);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: %s <mount point> <state folder> 3xxx|9705\n", argv[0]);
        return 2;
    }
    g_state = argv[2];
    g_is9705 = strcmp(argv[3], "9705") == 0;
    fuse_operations ops = {};
    ops.getattr = FsGetattr;
    ops.readdir = FsReaddir;
    ops.open = FsOpen;
    ops.truncate = FsTruncate;
    ops.read = FsRead;
    ops.write = FsWrite;
    char *args[] = {argv[0],
                    argv[1],
                    const_cast<char *>("-f"),
                    const_cast<char *>("-s"),
                    const_cast<char *>("-o"),
                    const_cast<char *>("auto_unmount"),
                    nullptr};
    return fuse_main(4, args, &ops, nullptr);
}
