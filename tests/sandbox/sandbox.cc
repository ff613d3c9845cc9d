// Building and tearing down a fake appliance root, and the test side's file
// routines inside it.
#include "sandbox_appliance.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "tests/support/loop_image.h"

namespace sandbox {
namespace {

// Builds a throwaway root file system on a tmpfs, gives tests file access inside it, and takes it
// down again. The constructor lays mounts, folders, device nodes and settings in an order that
// matters: a mount hides what was written below its mount point before, and the file methods need
// rootFd, from which they resolve their paths. Impl::Mount records mounts in order, and Release
// undoes them newest first, both from the destructor and when construction fails halfway. Disks
// are image files on the same tmpfs, attached to loop devices whose numbers are copied into nodes
// of the fake root.
std::atomic<int> g_nextAppliance{0};

constexpr char kRecordTool[] = "/.sandbox/record";

const char kInstalledVersion[] = "majorversion=\"7\"\n"
                                 "minorversion=\"1\"\n"
                                 "productversion=\"7.1\"\n"
                                 "buildphase=\"0\"\n"
                                 "buildnumber=\"42218\"\n"
                                 "smallfixnumber=\"0\"\n"
                                 "builddate=\"2023/01/10\"\n";

const char kPatchVersion[] = "unique=\"vemo_x86_64_vs920\"\n"
                             "majorversion=\"7\"\n"
                             "minorversion=\"2\"\n"
                             "productversion=\"7.2\"\n"
                             "buildphase=\"0\"\n"
                             "buildnumber=\"64570\"\n"
                             "extractsize=\"1048576\"\n"
                             "packageextractsize=\"0\"\n"
                             "indexdbextractsize=\"0\"\n"
                             "vemohdpackimgextractsize=\"0\"\n";

// `unique` must stay equal to the one in kPatchVersion if the default patch is to name the same
// model as the default appliance.
const char kInfoConf[] = "unique=\"vemo_x86_64_vs920\"\n"
                         "upnpmodelname=\"VS920\"\n";

// The primary group ids used here (0, 1 and 65534) have their lines in kGroup; keep the two tables
// in step so that lookups by id find a name.
const char kPasswd[] = "root:x:0:0:root:/root:/bin/sh\n"
                       "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
                       "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n";
const char kGroup[] = "root:x:0:\n"
                      "daemon:x:1:\n"
                      "users:x:100:\n"
                      "nogroup:x:65534:\n";

// Attaches `image` to a free loop device with auto-clear: the device lets
// go of the image when its last user (our descriptor, a mount) is gone, so
// a crashed test leaves nothing behind.
int AttachLoop(const std::string &image, std::string *device)
{
    int fd = vemotest::AttachFreeLoop(image, device);
    if (fd < 0) {
        ThrowErrno("attach a loop device to " + image);
    }
    // The caller owns the descriptor. Until something mounts the device, this is what keeps the
    // image attached, so AddDisk stores it in Disk::loopFd instead of closing it.
    return fd;
}

} // namespace

// `target` is a host path. Callers inside the fake root prefix it with `root` themselves.
void Appliance::Impl::Mount(const std::string &source, const std::string &target,
                            const char *fstype, unsigned long flags, const std::string &data)
{
    MountOrThrow(source, target, fstype, flags, data);
    // Recorded after the mount has succeeded, so Release does not try to undo one that failed.
    mounts.push_back(target);
    if (target.compare(0, root.size(), root) == 0) {
        // Keeps the target as the program sees it after chroot: "<root>/tmp" becomes "/tmp", and
        // the root itself becomes "/". A null fstype is stored as "", since a std::string cannot
        // be built from a null pointer.
        std::string inRoot = target.substr(root.size());
        ownMounts.emplace_back(inRoot.empty() ? "/" : inRoot, fstype ? fstype : "");
    }
}

Appliance::Appliance(ApplianceOptions options) : impl_(std::make_unique<Impl>())
{
    Impl &a = *impl_;
    a.options = options;
    // The counter gives appliances of one process different base folders, so several can exist at
    // once.
    a.base = TopDir() + "/a" + std::to_string(g_nextAppliance++);
    MakeHostDirs(a.base, 0700);
    try {
        a.Mount("vemo-appliance", a.base, "tmpfs", MS_NOSUID, "mode=0755");
        a.root = a.base + "/root";
        a.scratch = a.base + "/scratch";
        a.kernelDir = a.base + "/kernel";
        a.runsDir = a.base + "/runs";
        for (const char *d : {"/root", "/scratch", "/kernel", "/runs", "/images", "/stage", "/mnt",
                              "/usr-upper", "/usr-work"}) {
            MakeHostDirs(a.base + d);
        }
        // Must come before the first MakeDir, WriteFile or Symlink call below, since these look up
        // their paths from rootFd.
        a.rootFd = open(a.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (a.rootFd < 0) {
            ThrowErrno("open " + a.root);
        }

        // Host /usr below, stand-ins above.
        MakeHostDirs(a.root + "/usr");
        // Overlayfs needs the upper and work folders on one file system, and here both are on the
        // base tmpfs. A write to the fake /usr lands in usr-upper and disappears with the
        // appliance; the host's /usr is not changed.
        a.Mount("overlay", a.root + "/usr", "overlay", 0,
                "lowerdir=/usr,upperdir=" + a.base + "/usr-upper,workdir=" + a.base + "/usr-work");
        // Relative targets ("usr/bin") lead to the fake /usr both when seen from the host and
        // after chroot; "/usr/bin" would lead to the host's folder when followed from outside.
        for (const char *l : {"bin", "sbin", "lib", "lib64"}) {
            if (symlink((std::string("usr/") + l).c_str(), (a.root + "/" + l).c_str()) != 0) {
                ThrowErrno("symlink " + a.root + "/" + l);
            }
        }
        for (const char *d : {"/etc", "/etc.defaults", "/tmp", "/run", "/var", "/dev", "/proc",
                              "/sys", "/root", "/mnt", "/.sandbox", "/.sandbox/out"}) {
            MakeHostDirs(a.root + d);
        }
        a.Mount("vemo-tmp", a.root + "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777");
        a.Mount("vemo-run", a.root + "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755");
        a.Mount("vemo-var", a.root + "/var", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755");
        // Made after the tmpfs on /var is mounted, which would otherwise hide them.
        for (const char *d : {"/var/log", "/var/lib", "/var/tmp", "/var/packages"}) {
            MakeHostDirs(a.root + d);
        }
        symlink("../run", (a.root + "/var/run").c_str());

        // /dev: the character devices a program expects; the console is a
        // null device so nothing reaches this machine's console.
        a.Mount("vemo-dev", a.root + "/dev", "tmpfs", MS_NOSUID, "mode=0755");
        struct Node {
            const char *name;
            unsigned major, minor;
        };
        for (Node n : {Node{"null", 1, 3},
                       {"zero", 1, 5},
                       {"full", 1, 7},
                       {"random", 1, 8},
                       {"urandom", 1, 9},
                       {"tty", 5, 0},
                       {"console", 1, 3}}) {
            std::string p = a.root + "/dev/" + n.name;
            // The tmpfs on /dev is mounted without MS_NODEV, unlike /tmp, /run and /var, because
            // device nodes on a nodev mount cannot be opened.
            if (mknod(p.c_str(), S_IFCHR | 0666, makedev(n.major, n.minor)) != 0) {
                ThrowErrno("mknod " + p);
            }
            // mknod applies the umask to its mode, so the permissions are set again in full.
            chmod(p.c_str(), 0666);
        }
        MakeHostDirs(a.root + "/dev/shm");
        MakeHostDirs(a.root + "/dev/pts");
        symlink("/proc/self/fd", (a.root + "/dev/fd").c_str());
        symlink("/proc/self/fd/0", (a.root + "/dev/stdin").c_str());
        symlink("/proc/self/fd/1", (a.root + "/dev/stdout").c_str());
        symlink("/proc/self/fd/2", (a.root + "/dev/stderr").c_str());
        // The listener's path lies on the /dev tmpfs, so it can be made no earlier than that
        // mount.
        a.syslog = std::make_unique<SyslogListener>(a.root + "/dev/log");

        // Settings and version files of the installed system.
        WriteFile("/etc/passwd", kPasswd);
        WriteFile("/etc/group", kGroup);
        WriteFile("/etc/shadow", "root:*:19000:0:99999:7:::\n", 0600);
        WriteFile("/etc/hostname", "vemo-sandbox\n");
        WriteFile("/etc/nsswitch.conf",
                  "passwd: files\ngroup: files\nshadow: files\nhosts: files\n");
        WriteFile("/etc/hosts", "127.0.0.1 localhost vemo-sandbox\n");
        // Leads through /proc/self, so a program that reads /etc/mtab sees the mounts of its own
        // namespace.
        Symlink("../proc/self/mounts", "/etc/mtab");
        WriteFile("/etc.defaults/VERSION", kInstalledVersion);
        WriteFile("/etc.defaults/vemoinfo.conf", kInfoConf);
        WriteFile("/etc/vemoinfo.conf", kInfoConf);
        SetInstalled(options.installed);

        // Kernel settings: a folder of plain files, shown at /proc/sys/kernel.
        utsname uts{};
        // The release is that of the running kernel, so the setting agrees with what uname() tells
        // the program.
        uname(&uts);
        SetKernel("ostype", "Linux\n");
        SetKernel("osrelease", std::string(uts.release) + "\n");
        SetKernel("hostname", "vemo-sandbox\n");

        // Tools of the sandbox itself.
        WriteFile(kRecordTool, ReadHostFile(VEMO_SANDBOX_RECORD), 0755);
        WriteFile("/usr/bin/cksum", ReadHostFile(VEMO_SANDBOX_CKSUM), 0755);
        // The ICU data is optional: when it cannot be read, the appliance is built without this
        // copy.
        if (access(VEMO_SANDBOX_ICU_DATA, R_OK) == 0) {
            WriteFile("/usr/share/vemo/icu/icudt72l.dat", ReadHostFile(VEMO_SANDBOX_ICU_DATA));
        }

        // Volumes come before the patch folder because the default folder, "/volume1/upd@te", lies
        // on one; mounting the volume later would hide the files put there.
        for (const auto &[mountPoint, size] : options.volumes) {
            AddVolume(mountPoint, size);
        }
        if (!options.patchDir.empty()) {
            SetPatchDir(options.patchDir);
            WriteFile(a.patchDir + "/VERSION", kPatchVersion);
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so what was mounted
        // and opened so far is released here before the error goes on.
        Release(a);
        throw;
    }
}

Appliance::~Appliance() { Release(*impl_); }

// Unmounts, detaches and removes everything of the appliance; never throws.
void Release(Appliance::Impl &a)
{
    a.syslog.reset();
    // Disks go before the general mounts: their images lie on the base tmpfs, and a mounted disk
    // or an attached loop device would keep that file system alive.
    for (auto &[dev, disk] : a.disks) {
        if (!disk.mountDir.empty()) {
            // MNT_DETACH takes the mount out of the tree even while something still uses it, so a
            // file left open does not stop the teardown. Results are ignored here, as there is no
            // caller to report them to.
            umount2(disk.mountDir.c_str(), MNT_DETACH);
        }
        if (disk.loopFd >= 0) {
            ioctl(disk.loopFd, LOOP_CLR_FD, 0);
            close(disk.loopFd);
        }
    }
    // An open descriptor to the root would hold the base tmpfs after its unmount.
    if (a.rootFd >= 0) {
        close(a.rootFd);
    }
    // Newest first, because later mounts sit on earlier ones: "<base>/root/tmp" has to go before
    // "<base>", which was mounted first.
    for (auto it = a.mounts.rbegin(); it != a.mounts.rend(); ++it) {
        umount2(it->c_str(), MNT_DETACH);
    }
    // Leaves nothing recorded, so a second call would find no mount, disk or descriptor to release
    // twice.
    a.mounts.clear();
    a.disks.clear();
    a.rootFd = -1;
    // The contents were on the tmpfs, so once that is unmounted just the empty mount point is left
    // and a plain rmdir is enough.
    rmdir(a.base.c_str());
}

const std::string &Appliance::Root() const { return impl_->root; }
const std::string &Appliance::Scratch() const { return impl_->scratch; }

// Creates the path level by level: "/var/log" gives "/var", then "/var/log". Levels that exist
// keep their mode; new ones get `mode`, less the umask.
void Appliance::MakeDir(const std::string &path, mode_t mode)
{
    std::string cur;
    size_t pos = 0;
    while (pos < path.size()) {
        size_t next = path.find('/', pos + 1);
        if (next == std::string::npos) {
            next = path.size();
        }
        cur = path.substr(0, next);
        pos = next;
        if (cur == "/" || cur.empty()) {
            continue;
        }
        std::string name;
        int dir = OpenParentInRoot(impl_->rootFd, cur, &name);
        if (dir < 0) {
            ThrowErrno("open parent of " + cur);
        }
        int rc = mkdirat(dir, name.c_str(), mode);
        // Saved because close() may change errno, and ThrowErrno is to report the failure of
        // mkdirat. Stat, Symlink and Chmod do the same.
        int err = errno;
        close(dir);
        // EEXIST is accepted so that parents made earlier, or by the program, are no error. It is
        // also what a plain file at this place gives; going a level deeper then fails.
        if (rc != 0 && err != EEXIST) {
            errno = err;
            ThrowErrno("mkdir " + cur);
        }
    }
}

void Appliance::WriteFile(const std::string &path, std::string_view content, mode_t mode)
{
    size_t slash = path.rfind('/');
    // A path such as "/x" has its slash at 0 and needs no parents.
    if (slash != std::string::npos && slash > 0) {
        MakeDir(path.substr(0, slash));
    }
    int fd = OpenInRoot(impl_->rootFd, path, O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0) {
        ThrowErrno("open " + path);
    }
    size_t done = 0;
    // write() may take less than it was given, so the rest is offered again until everything is
    // written.
    while (done < content.size()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            close(fd);
            ThrowErrno("write " + path);
        }
        done += static_cast<size_t>(n);
    }
    // The mode given to open() counts only when the file is created, and the umask reduces it.
    // This sets it exactly, also on a file that was there before.
    fchmod(fd, mode);
    close(fd);
}

// Unlike WriteFile it makes no parent folders and leaves the mode of an existing file alone. The
// content goes out in one write, and a short count is treated as a failure.
void Appliance::AppendFile(const std::string &path, std::string_view content)
{
    int fd = OpenInRoot(impl_->rootFd, path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) {
        ThrowErrno("open " + path);
    }
    ssize_t n = write(fd, content.data(), content.size());
    close(fd);
    if (n != static_cast<ssize_t>(content.size())) {
        ThrowErrno("write " + path);
    }
}

// Gives nullopt for any failure to open, not just for a missing file. An empty file gives an empty
// string, so callers can tell the two apart.
std::optional<std::string> Appliance::TryReadFile(const std::string &path) const
{
    int fd = OpenInRoot(impl_->rootFd, path, O_RDONLY);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return out;
}

std::string Appliance::ReadFile(const std::string &path) const
{
    std::optional<std::string> content = TryReadFile(path);
    if (!content) {
        // Relies on errno still being that of the failed open: TryReadFile returns right after it.
        ThrowErrno("read " + path);
    }
    return *content;
}

// Opens the parent folder and looks at the last name from there without following it, so a symlink
// is described itself, not its target.
struct stat Appliance::Stat(const std::string &path) const
{
    std::string name;
    int dir = OpenParentInRoot(impl_->rootFd, path, &name);
    if (dir < 0) {
        ThrowErrno("stat " + path);
    }
    struct stat st;
    int rc = fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    int err = errno;
    close(dir);
    if (rc != 0) {
        errno = err;
        ThrowErrno("stat " + path);
    }
    return st;
}

// A dangling symlink counts as existing. A missing parent folder gives false rather than an error.
bool Appliance::Exists(const std::string &path) const
{
    std::string name;
    int dir = OpenParentInRoot(impl_->rootFd, path, &name);
    if (dir < 0) {
        return false;
    }
    struct stat st;
    int rc = fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    close(dir);
    return rc == 0;
}

namespace {

// Removes depth first: a name that cannot be unlinked because it is a folder is emptied by
// recursion, then removed. A name that is already gone counts as removed.
void RemoveAt(int dir, const std::string &name)
{
    if (unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT) {
        return;
    }
    // Unlinking a folder gives EISDIR on Linux and EPERM by POSIX, so these two lead on to the
    // folder branch. A file refused with EPERM then fails at the O_DIRECTORY open and is reported
    // there.
    if (errno != EISDIR && errno != EPERM) {
        ThrowErrno("unlink " + name);
    }
    int sub = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
        ThrowErrno("open " + name);
    }
    DIR *d = fdopendir(sub);
    // The names are collected before anything is deleted, since readdir() makes no promise about
    // entries that change while the folder is being read.
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
            names.push_back(e->d_name);
        }
    }
    for (const std::string &n : names) {
        RemoveAt(dirfd(d), n);
    }
    // Also closes `sub`, which the stream took over at fdopendir().
    closedir(d);
    // For a mount point such as a volume, the contents are gone by now but this fails with EBUSY,
    // so Remove empties it and throws.
    if (unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) {
        ThrowErrno("rmdir " + name);
    }
}

} // namespace

void Appliance::Remove(const std::string &path)
{
    std::string name;
    int dir = OpenParentInRoot(impl_->rootFd, path, &name);
    if (dir < 0) {
        // Without the parent there is nothing to remove, so removing a missing path succeeds.
        if (errno == ENOENT) {
            return;
        }
        ThrowErrno("open parent of " + path);
    }
    try {
        RemoveAt(dir, name);
    } catch (...) {
        close(dir);
        throw;
    }
    close(dir);
}

// The target is stored as given and need not exist. An existing `path` is an error, and parents
// are not made.
void Appliance::Symlink(const std::string &target, const std::string &path)
{
    std::string name;
    int dir = OpenParentInRoot(impl_->rootFd, path, &name);
    if (dir < 0) {
        ThrowErrno("open parent of " + path);
    }
    int rc = symlinkat(target.c_str(), dir, name.c_str());
    int err = errno;
    close(dir);
    if (rc != 0) {
        errno = err;
        ThrowErrno("symlink " + path);
    }
}

void Appliance::Chmod(const std::string &path, mode_t mode)
{
    int fd = OpenInRoot(impl_->rootFd, path, O_PATH | O_NOFOLLOW);
    if (fd < 0) {
        ThrowErrno("open " + path);
    }
    // fchmod() refuses an O_PATH descriptor, so the mode is changed through its link in /proc,
    // which leads to the very object that was opened.
    std::string proc = "/proc/self/fd/" + std::to_string(fd);
    int rc = chmod(proc.c_str(), mode);
    int err = errno;
    close(fd);
    if (rc != 0) {
        errno = err;
        ThrowErrno("chmod " + path);
    }
}

// Copies the file line by line, replacing the first line of the key and dropping later duplicates;
// with nullopt all its lines go. Other lines keep their text and order. A missing file is treated
// as empty, and the result is written back with WriteFile's default mode, 0644. The value is not
// escaped.
void Appliance::SetKey(const std::string &path, const std::string &key,
                       std::optional<std::string> value)
{
    std::string text = TryReadFile(path).value_or("");
    std::string out;
    bool done = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        size_t eq = line.find('=');
        // A line without "=" has no key and is copied unchanged, as are comments and blank lines.
        std::string k = eq == std::string::npos ? "" : line.substr(0, eq);
        // Spaces before the "=" are ignored, so `key = "1"` matches "key". Leading spaces are not,
        // here and in GetKey.
        while (!k.empty() && (k.back() == ' ' || k.back() == '\t')) {
            k.pop_back();
        }
        if (k == key) {
            if (value && !done) {
                out += key + "=\"" + *value + "\"\n";
            }
            done = true;
            continue;
        }
        out += line + "\n";
    }
    // The key was not found, so it goes at the end. The loop ended the last line with a newline
    // even if the file lacked one, so the new line starts on its own.
    if (value && !done) {
        out += key + "=\"" + *value + "\"\n";
    }
    WriteFile(path, out);
}

// Returns the value of the first matching line. A missing file and a missing key both give
// nullopt, while `key=""` gives an empty string.
std::optional<std::string> Appliance::GetKey(const std::string &path, const std::string &key) const
{
    std::optional<std::string> text = TryReadFile(path);
    if (!text) {
        return std::nullopt;
    }
    size_t start = 0;
    while (start < text->size()) {
        size_t end = text->find('\n', start);
        std::string line =
            text->substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text->size() : end + 1;
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        std::string k = line.substr(0, eq);
        while (!k.empty() && (k.back() == ' ' || k.back() == '\t')) {
            k.pop_back();
        }
        if (k != key) {
            continue;
        }
        std::string v = line.substr(eq + 1);
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) {
            v.erase(0, 1);
        }
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) {
            v.pop_back();
        }
        // One surrounding pair of quotes is removed, after the blanks outside it: ` "7.1" `
        // becomes `"7.1"`, then `7.1`. The size check keeps a lone quote from counting as both
        // ends.
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
            v = v.substr(1, v.size() - 2);
        }
        return v;
    }
    return std::nullopt;
}

void Appliance::SetInfo(const std::string &key, std::optional<std::string> value)
{
    SetKey("/etc.defaults/vemoinfo.conf", key, value);
    SetKey("/etc/vemoinfo.conf", key, value);
}

// Can be repeated in either state: MakeDir accepts an existing folder and Remove a missing one.
void Appliance::SetInstalled(bool installed)
{
    if (installed) {
        MakeDir("/initrd");
    } else {
        Remove("/initrd");
    }
}

void Appliance::AddVolume(const std::string &mountPoint, unsigned sizeMiB)
{
    MakeDir(mountPoint);
    std::string name;
    // Checks that the mount point is a real folder. The mount below takes a host path, where a
    // symlink with an absolute target would lead out of the fake root.
    int dir = OpenInRoot(impl_->rootFd, mountPoint, O_PATH | O_DIRECTORY | O_NOFOLLOW);
    if (dir < 0) {
        ThrowErrno("open " + mountPoint);
    }
    close(dir);
    impl_->Mount("vemo-volume", impl_->root + mountPoint, "tmpfs", MS_NOSUID | MS_NODEV,
                 "mode=0755,size=" + std::to_string(sizeMiB) + "m");
}

std::string Appliance::AddDisk(const std::string &devPath, const DiskSpec &spec)
{
    Impl &a = *impl_;
    // Replacing the entry would lose the first disk's loop descriptor, which Release needs.
    if (a.disks.count(devPath)) {
        Throw("disk exists: " + devPath);
    }
    int id = a.nextDisk++;
    Disk disk;
    disk.devPath = devPath;
    disk.image = a.base + "/images/" + std::to_string(id) + ".img";
    int fd = open(disk.image.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // The cast comes before the shift so that large sizes do not overflow 32 bits; 16 MiB gives
    // 16777216 bytes. The image is sparse and takes memory only where it is written.
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(spec.sizeMiB) << 20) != 0) {
        ThrowErrno("create " + disk.image);
    }
    close(fd);
    if (!spec.fstype.empty()) {
        std::string stage = a.base + "/stage/" + std::to_string(id);
        MakeHostDirs(stage);
        for (const auto &[path, content] : spec.files) {
            // Accepts paths with or without a leading slash: "etc/x" and "/etc/x" both become
            // "<stage>/etc/x".
            std::string host = stage + (path.empty() || path[0] != '/' ? "/" : "") + path;
            MakeHostDirs(host.substr(0, host.rfind('/')));
            WriteHostFile(host, content, 0644);
        }
        // `-d` copies the staged tree into the new file system, so it is filled without being
        // mounted. `-F` is needed because the target is a regular file, not a block device.
        std::vector<std::string> argv = {"mke2fs", "-q", "-F", "-t", spec.fstype, "-d", stage};
        if (!spec.label.empty()) {
            argv.push_back("-L");
            argv.push_back(spec.label);
        }
        argv.push_back(disk.image);
        std::string output;
        int rc = Spawn(argv, &output);
        // Runs before the result is checked, so the staged files go away after a failure too.
        Spawn({"rm", "-rf", stage});
        if (rc != 0) {
            Throw("mke2fs for " + devPath + " failed: " + output);
        }
    }
    disk.loopFd = AttachLoop(disk.image, &disk.loop);
    disk.fstype = spec.fstype;
    struct stat st;
    fstat(disk.loopFd, &st);
    // Entered before the node is made: if a later step throws, Release still finds the loop device
    // and detaches it.
    a.disks[devPath] = disk;

    std::string name;
    size_t slash = devPath.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        MakeDir(devPath.substr(0, slash));
    }
    int dir = OpenParentInRoot(a.rootFd, devPath, &name);
    if (dir < 0) {
        ThrowErrno("open parent of " + devPath);
    }
    // The node carries the loop device's own numbers, so opening `devPath` in the fake root
    // reaches the image whatever the node is called.
    int rc = mknodat(dir, name.c_str(), S_IFBLK | 0660, st.st_rdev);
    int err = errno;
    close(dir);
    if (rc != 0) {
        errno = err;
        ThrowErrno("mknod " + devPath);
    }
    return disk.loop;
}

} // namespace sandbox
