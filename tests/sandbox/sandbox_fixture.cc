// Disks seen from the test side, kernel settings, the patch folder and the
// recording stand-ins of an appliance.
#include "sandbox_appliance.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>

namespace sandbox {
namespace {

// Gives a test its outside view of one appliance: it mounts disk images on the host, writes kernel
// settings and patch files, and plants fake tools in the root. All of it works through the shared
// Impl state, whose counters give mount folders and tool outputs distinct names. The planted
// scripts hand each call to the recorder, and Calls() later parses the calls file back into tool
// names and arguments. SetPatchDir has to come before ProgramPath, which throws while no folder is
// set.
constexpr char kCallsFile[] = "/.sandbox/calls";

// Single quotes protect everything from the shell except a single quote, so that one closes the
// string, adds an escaped quote and reopens it: it's becomes 'it'\''s'. An empty word becomes ''
// and still counts as a word.
std::string Quote(const std::string &word)
{
    std::string out = "'";
    for (char c : word) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// Names are appended to kernelDir, so one that holds a slash or is a dot entry would reach outside
// that folder.
bool ValidKernelName(const std::string &name)
{
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

} // namespace

std::string Appliance::MountDisk(const std::string &devPath)
{
    auto it = impl_->disks.find(devPath);
    if (it == impl_->disks.end()) {
        Throw("no disk " + devPath);
    }
    Disk &disk = it->second;
    // An already mounted disk keeps its folder, so repeated calls return the same path and a
    // single UnmountDisk ends them all.
    if (!disk.mountDir.empty()) {
        return disk.mountDir;
    }
    if (disk.fstype.empty()) {
        Throw("disk " + devPath + " has no file system");
    }
    std::string dir = impl_->base + "/mnt/" + std::to_string(impl_->nextDisk++);
    MakeHostDirs(dir);
    MountOrThrow(disk.loop, dir, disk.fstype.c_str(), 0, "");
    // Set only after the mount succeeded, since a non-empty mountDir is what marks the disk as
    // mounted.
    disk.mountDir = dir;
    return dir;
}

void Appliance::UnmountDisk(const std::string &devPath)
{
    auto it = impl_->disks.find(devPath);
    if (it == impl_->disks.end() || it->second.mountDir.empty()) {
        // An unknown or unmounted disk is silently accepted, so cleanup code can call this without
        // checking first.
        return;
    }
    if (umount2(it->second.mountDir.c_str(), 0) != 0) {
        ThrowErrno("umount " + it->second.mountDir);
    }
    rmdir(it->second.mountDir.c_str());
    it->second.mountDir.clear();
}

std::optional<std::string> Appliance::ReadDiskFile(const std::string &devPath,
                                                   const std::string &path)
{
    // A disk the test had mounted itself must stay mounted afterwards. The count() test comes
    // first because operator[] would add an empty entry for an unknown path; MountDisk then throws
    // for it.
    bool wasMounted = impl_->disks.count(devPath) && !impl_->disks[devPath].mountDir.empty();
    std::string dir = MountDisk(devPath);
    std::optional<std::string> content;
    try {
        // Only a failed read turns into nullopt; errors from mounting still reach the caller. A
        // path without a leading slash gets one, so etc/x and /etc/x name the same file.
        content = ReadHostFile(dir + (path.empty() || path[0] != '/' ? "/" : "") + path);
    } catch (const std::runtime_error &) {
    }
    if (!wasMounted) {
        UnmountDisk(devPath);
    }
    return content;
}

std::string Appliance::LoopDevice(const std::string &devPath) const
{
    auto it = impl_->disks.find(devPath);
    if (it == impl_->disks.end()) {
        Throw("no disk " + devPath);
    }
    return it->second.loop;
}

void Appliance::SetKernel(const std::string &name, std::string_view value)
{
    if (!ValidKernelName(name)) {
        Throw("bad kernel setting name " + name);
    }
    WriteHostFile(impl_->kernelDir + "/" + name, value, 0644);
}

std::optional<std::string> Appliance::Kernel(const std::string &name) const
{
    if (!ValidKernelName(name)) {
        Throw("bad kernel setting name " + name);
    }
    try {
        return ReadHostFile(impl_->kernelDir + "/" + name);
    } catch (const std::runtime_error &) {
        return std::nullopt;
    }
}

// HostPath simply joins strings, so path needs its leading slash: with root /b/root, data would
// give /b/rootdata.
void Appliance::BindHostDir(const std::string &hostDir, const std::string &path)
{
    // The fstype is ignored by a bind; the sandbox's folders are on its tmpfs.
    impl_->Mount(hostDir, impl_->HostPath(path), "tmpfs", MS_BIND, "");
}

void Appliance::SetProcDevices(std::string_view content)
{
    // Kept in base, next to the root and not in it; a second call overwrites the same file.
    impl_->procDevices = impl_->base + "/proc-devices";
    WriteHostFile(impl_->procDevices, content, 0644);
}

const std::string &Appliance::PatchDir() const { return impl_->patchDir; }

std::string Appliance::ProgramPath() const
{
    if (impl_->patchDir.empty()) {
        Throw("the appliance has no patch folder");
    }
    return impl_->patchDir + "/updater";
}

void Appliance::SetPatchDir(const std::string &dir)
{
    if (dir.empty() || dir[0] != '/') {
        Throw("patch folder must be absolute: " + dir);
    }
    MakeDir(dir);
    WriteFile(dir + "/updater", ReadHostFile(VEMO_SANDBOX_UPDATER), 0755);
    // Assigned last, so a failed copy leaves the previous patch folder in force.
    impl_->patchDir = dir;
}

void Appliance::WritePatchVersion(const std::vector<std::pair<std::string, std::string>> &keys)
{
    std::string text;
    for (const auto &[key, value] : keys) {
        // A pair (A, 1) becomes the line A="1". Pairs keep their order, and values are copied
        // without escaping.
        text += key + "=\"" + value + "\"\n";
    }
    WriteFile(PatchDir() + "/VERSION", text);
}

void Appliance::AddTool(const std::string &path, int status, std::string_view out)
{
    std::string outFile = "/.sandbox/out/" + std::to_string(impl_->nextTool++);
    WriteFile(outFile, out);
    // The output sits in its own file, so its bytes need no shell quoting. With exec the recorder
    // replaces the shell and its exit status becomes the tool's, while "$@" passes arguments on
    // with their blanks intact.
    WriteFile(path,
              "#!/bin/sh\nexec /.sandbox/record --out " + outFile + " --exit " +
                  std::to_string(status) + " -- " + Quote(path) + " \"$@\"\n",
              0755);
}

void Appliance::AddScript(const std::string &path, std::string_view body)
{
    // No exec here: the shell must survive the recorder to run body, which sees the same
    // positional parameters and decides the exit status.
    WriteFile(path,
              "#!/bin/sh\n/.sandbox/record -- " + Quote(path) + " \"$@\"\n" + std::string(body) +
                  "\n",
              0755);
}

std::vector<ToolCall> Appliance::Calls() const
{
    std::vector<ToolCall> calls;
    // Without a calls file the text is empty and the result is an empty list.
    std::string text = TryReadFile(kCallsFile).value_or("");
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        start = end + 1;
        std::vector<std::string> fields;
        size_t p = 0;
        for (;;) {
            size_t tab = line.find('\t', p);
            // Splitting comes before unescaping, so an escaped tab inside an argument does not cut
            // it in two. At least one field is pushed even for an empty line, which keeps
            // fields[0] valid below.
            fields.push_back(UnescapeField(
                line.substr(p, tab == std::string::npos ? std::string::npos : tab - p)));
            if (tab == std::string::npos) {
                break;
            }
            p = tab + 1;
        }
        ToolCall call;
        call.tool = fields[0];
        call.args.assign(fields.begin() + 1, fields.end());
        calls.push_back(std::move(call));
    }
    return calls;
}

std::vector<std::vector<std::string>> Appliance::Calls(const std::string &tool) const
{
    std::vector<std::vector<std::string>> out;
    for (ToolCall &call : Calls()) {
        // Matches the full path given to AddTool or AddScript, not just the file name. Moving the
        // arguments out is fine because Calls() returned a temporary list.
        if (call.tool == tool) {
            out.push_back(std::move(call.args));
        }
    }
    return out;
}

std::vector<LogLine> Appliance::Syslog() const { return impl_->syslog->All(); }

} // namespace sandbox
