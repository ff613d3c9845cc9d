// The appliance sandbox: runs the real static `updater` against a fake
// appliance root without touching this machine.
//
// The test process moves itself into private mount, IPC and UTS namespaces
// before main (see sandbox.cc), so every mount it makes lives only there and
// disappears with it, also on a crash. An `Appliance` is one fake appliance:
// a tmpfs holding the root and its scratch files, host /usr as the lower layer
// of an overlayfs (stand-ins are written into the upper layer), tmpfs /tmp,
// /run, /var, /dev and volumes, fixture settings files, loop-device disks with
// nodes in the fake /dev, a kernel-settings folder shown at
// /proc/sys/kernel, and a listener on the fake /dev/log.
//
// Each run forks a child that enters a new mount and PID namespace; the
// program is pid 1 there, with a fresh /proc, chrooted into the fake root.
// Mounts that the program leaves behind are recorded, then vanish with the
// run's namespace. Files written into the fake root stay for later runs.
//
// Paths given to the methods are paths inside the fake root ("/tmp/x");
// they are resolved within the root, never on the host.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/disk_requests.h"

namespace sandbox {

// True when this process can build sandboxes (root, namespaces in place);
// otherwise `why` says what is missing. Tests skip when it is false.
bool Supported(std::string *why = nullptr);

// One system-log line as the program sent it to /dev/log.
struct LogLine {
    int priority = 0;    // 0 (emerg) .. 7 (debug)
    int facility = 0;    // LOG_USER, LOG_AUTHPRIV, ... (already shifted: LOG_AUTHPRIV == 10 << 3)
    pid_t pid = 0;       // sender, as seen by the test process
    std::string tag;     // the syslog tag ("updater")
    std::string text;    // the whole message ("updater.cc:57 Start of the updater...")
    std::string message; // the message without a leading "file:line " ("Start of the updater...")
};

// One mount of the fake root, the target relative to the root ("/tmp/bootmnt").
struct MountEntry {
    std::string source;
    std::string target;
    std::string fstype;
    std::string options;
};

// One flock() call of the program or its children on a file of the fake
// root, in order. At each release (LOCK_UN) the file's content right after
// the locked write is kept: the progress and message files are written
// over their start under the lock, so these are the records one by one.
struct LockCall {
    std::string path;    // in the fake root ("/tmp/update.progress")
    int operation = 0;   // LOCK_EX | LOCK_NB, LOCK_UN, ...
    std::string content; // at LOCK_UN: the file's first 4 KiB
};

struct RunResult {
    int status = -1;                // exit status 0..255; 128 + signal when killed by a signal
    int code = -1;                  // the exit status as the program's signed int (255 -> -1)
    int signal = 0;                 // the signal that ended the program, 0 when it exited
    std::string out;                // standard output
    std::string err;                // standard error
    std::vector<LogLine> log;       // system-log lines sent during the run
    std::vector<MountEntry> mounts; // mounts that the program left behind
    std::vector<LockCall> locks;    // flock() calls, when traced
    // The answered requests of the fake disks in order: (node, command).
    std::vector<std::pair<std::string, std::string>> diskRequests;
    // With RunOptions::othersOpenAtFlush: a text for each syncfs() of the
    // run, in order, of one letter for each file of that list: 'o' the other
    // user opened it, 'r' it is there and the open was refused, '-' it is
    // not there; "?" when the probe itself failed.
    std::vector<std::string> othersAtFlush;

    // The content of `path` at each release of its lock: the records written.
    std::vector<std::string> LockedWrites(std::string_view path) const;
    // The progress records of "/tmp/update.progress", "P:60" each, in the
    // order written ("<bad TEXT>" for a record that does not parse).
    std::vector<std::string> ProgressRecords() const;
    // Number of tries to take an exclusive lock on `path`.
    int LockTries(std::string_view path) const;

    // A log line whose message (after "file:line ") or whole text equals `text`.
    bool Logged(std::string_view text) const;
    // The first such line, or nullptr.
    const LogLine *FindLog(std::string_view text) const;
    // Log lines whose text contains `part`.
    std::vector<const LogLine *> LogContaining(std::string_view part) const;
    // All log lines, one a line, for failure messages.
    std::string LogText() const;
    // The mount left at `target`, or nullptr.
    const MountEntry *MountAt(std::string_view target) const;
};

struct RunOptions {
    std::string argv0;            // argv[0]; default: the program's path in the fake root
    std::string cwd = "/";        // working folder inside the fake root
    std::string stdinText;        // standard input (empty: /dev/null)
    std::vector<std::string> env; // "KEY=value" added to the default environment
    bool keepMounts = false;      // run in the appliance's own mount namespace, so the
                                  // program's mounts stay for later runs (until the appliance ends)
    bool traceLocks = true;       // record flock() calls (seccomp user notification)
    // With traced locks: SIGKILL the program at its n-th release of the lock
    // on this file of the fake root (the n-th progress record, say), before
    // the release returns. 0: never.
    std::string killAtReleasePath;
    int killAtRelease = 0;
    // The program's own sleeps of a second or more return at once, as if
    // the time had passed (seccomp user notification); its children sleep
    // as asked. For matrices of whole runs that pay a fixed pause each.
    bool skipLongSleeps = false;
    // SIGKILL the program when it is about to remove this file of the fake
    // root (unlink or unlinkat naming it so), before the removal. "": never.
    std::string killAtUnlinkPath;
    // As killAtRelease, but the power of every faulty disk is cut first
    // (each set to DiskFault::kCut), then the program is killed: what the
    // page cache held is lost at Reboot(). 0: never.
    std::string cutAtReleasePath;
    int cutAtRelease = 0;
    // At each syncfs() of the program or a child (the flush of a whole
    // file system), before it runs: a process of user and group 65534 tries
    // to open each of these files of the fake root for reading, no link
    // followed. RunResult::othersAtFlush says what it found.
    std::vector<std::string> othersOpenAtFlush;
};

// A run in the background. Destroying it kills the program and waits.
class Process {
  public:
    Process(Process &&) noexcept;
    Process &operator=(Process &&) noexcept;
    ~Process();

    pid_t Pid() const; // the program's pid as seen by the test process
    bool Running();    // not yet exited
    // Sends a signal. The program is pid 1 of its namespace: only SIGKILL,
    // SIGSTOP and signals it has a handler for reach it.
    void Kill(int sig = 9);
    RunResult Wait();

  private:
    friend class Appliance;
    struct State;
    explicit Process(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// A recorded invocation of a stand-in tool.
struct ToolCall {
    std::string tool;              // its path in the fake root
    std::vector<std::string> args; // argv[1..]
};

// A disk image: a loop device whose node is made in the fake /dev.
struct DiskSpec {
    std::string fstype = "ext4"; // "ext2", "ext3", "ext4", or "" for a blank device
    unsigned sizeMiB = 16;
    std::map<std::string, std::string> files; // path in the file system -> content
    std::string label;                        // optional file-system label
    // The loop device reads and writes the image through the fault disk,
    // whose faults the test sets (DiskFault, Appliance::SetDiskFault).
    bool faulty = false;
};

// What a faulty disk does with writes and flushes; reads always get what
// the image holds. kPass: they reach the image. kEio: they fail with EIO.
// kDrop: they are acknowledged and thrown away. kCut: as kDrop, for a power
// cut: nothing reaches the disk until Appliance::Reboot().
//
// Inside the fake root the file "/.fault/ctl" sets them too: a line
// "<disk> <mode>" sets one disk, by the base name of its node ("vemoboot2",
// "md0") and the mode "pass", "eio", "drop" or "cut"; "cut" cuts every disk,
// "reboot" sets every disk to pass. A stand-in tool's script can so fail
// a disk at a chosen call: echo 'vemoboot2 eio' > /.fault/ctl.
//
// Each faulty disk counts the write requests that reach it (whatever its
// mode). "<disk> count" starts the count again at 0; "<disk> cutafter N"
// starts it again and cuts the power of every disk right after the disk's
// N-th write request from then on: that one reaches the disk, the next one
// and all later writes of every disk are lost until Appliance::Reboot().
// A stand-in's script so cuts after the N-th write of a step that begins at
// its call. A read of the file gives a line "<disk> <mode> <count>" for
// each faulty disk.
enum class DiskFault {
    kPass,
    kEio,
    kDrop,
    kCut
};

struct ApplianceOptions {
    bool installed = true; // /initrd present (installed system); false: installer ramdisk
    std::string patchDir = "/volume1/upd@te"; // folder that gets the program; "" for none
    std::map<std::string, unsigned> volumes = {{"/volume1", 64}}; // mount point -> MiB (tmpfs)
    // Volumes on loop disks (Appliance::AddDiskVolume), made before the patch folder.
    std::map<std::string, DiskSpec> diskVolumes; // mount point -> disk
};

class Appliance {
  public:
    explicit Appliance(ApplianceOptions options = {});
    ~Appliance();
    Appliance(const Appliance &) = delete;
    Appliance &operator=(const Appliance &) = delete;

    // --- the fake root ---
    // Host path of the root (for diagnostics; do not write through it).
    const std::string &Root() const;
    // Host path of a folder for the test's own scratch files (outside the root).
    const std::string &Scratch() const;
    // Writes a file (parents created with mode 0755), replacing it.
    void WriteFile(const std::string &path, std::string_view content, mode_t mode = 0644);
    void AppendFile(const std::string &path, std::string_view content);
    std::string ReadFile(const std::string &path) const; // throws when missing
    std::optional<std::string> TryReadFile(const std::string &path) const;
    bool Exists(const std::string &path) const;                // lstat, no link followed
    void MakeDir(const std::string &path, mode_t mode = 0755); // with parents
    void Remove(const std::string &path);                      // file, link or folder tree
    void Symlink(const std::string &target, const std::string &path);
    void Chmod(const std::string &path, mode_t mode);
    struct stat Stat(const std::string &path) const; // lstat; throws when missing

    // key="value" files: replaces the key's line or appends one; a nullopt
    // value removes the key.
    void SetKey(const std::string &path, const std::string &key, std::optional<std::string> value);
    // The value of a key (quotes removed), nullopt when absent.
    std::optional<std::string> GetKey(const std::string &path, const std::string &key) const;
    // The key in both "/etc.defaults/vemoinfo.conf" and "/etc/vemoinfo.conf".
    void SetInfo(const std::string &key, std::optional<std::string> value);

    // Installed system (/initrd present) or installer ramdisk.
    void SetInstalled(bool installed);

    // --- volumes and disks ---
    // A tmpfs volume of the given size at `mountPoint` ("/volume2").
    void AddVolume(const std::string &mountPoint, unsigned sizeMiB);
    // A loop device with a fresh image, its block node at `devPath`
    // ("/dev/vemoboot1", "/dev/md0"). Returns the host loop device.
    std::string AddDisk(const std::string &devPath, const DiskSpec &spec = {});
    // A volume on a disk of its own: the disk (node "/dev/vemovol<N>") gets
    // a file system of spec.fstype, mounted at `mountPoint` in the
    // appliance's namespace as the tmpfs volumes are. Returns the node.
    std::string AddDiskVolume(const std::string &mountPoint, const DiskSpec &spec);
    // Mounts a disk read-write in the appliance's namespace (outside the root)
    // and returns the host folder, to read or change its files between runs.
    // Unmounted by UnmountDisk or when the appliance ends.
    std::string MountDisk(const std::string &devPath);
    void UnmountDisk(const std::string &devPath);
    bool DiskMounted(const std::string &devPath) const;
    // A file of a disk (mounts and unmounts it around the read, unless it is
    // mounted already).
    std::optional<std::string> ReadDiskFile(const std::string &devPath, const std::string &path);
    // The host loop device behind a node ("/dev/loop7").
    std::string LoopDevice(const std::string &devPath) const;
    // A fake disk for later runs: `devPath` ("/dev/sda") becomes a plain
    // file whose ioctl() requests a supervisor answers through seccomp user
    // notification, in the program's memory, by their command (as
    // vemotest::DiskCommandName names it: "EC" IDENTIFY, "B0/D0" SMART READ
    // VALUES, "R30D" HDIO_GET_IDENTITY); a command without a reply fails
    // with EIO. Replaces the disk's earlier replies.
    void SetDiskReplies(const std::string &devPath,
                        const std::map<std::string, vemotest::DiskReply> &replies);

    // --- faulty disks (DiskSpec::faulty) ---
    // Sets what the disk at node `devPath` does with writes and flushes.
    void SetDiskFault(const std::string &devPath, DiskFault fault);
    // Every faulty disk's fault, by node.
    std::map<std::string, DiskFault> DiskFaults() const;
    // True when the power of a faulty disk is cut.
    bool PowerIsCut() const;
    // Starts the count of the disk's write requests again at 0.
    void CountDiskWrites(const std::string &devPath);
    // The write requests that reached the disk since its count started,
    // once no mount holds the disk any more (the last ones of a finished
    // run's mount arrive when it goes).
    long DiskWrites(const std::string &devPath) const;
    // Starts the count again and cuts the power of every faulty disk right
    // after the disk's next `writes` write requests ("<disk> cutafter N").
    void CutAfterWrites(const std::string &devPath, long writes);
    // What the test wrote onto faulty disks stays in memory, as any write
    // does, until it is flushed: this flushes every file system of the
    // appliance's namespace on a faulty disk (throws when a flush fails). A
    // new appliance, UpgradeAppliance and BuildPatch call it when they are done.
    void SyncDisks();
    // The power comes back as after a reboot; called when no run is under
    // way. Every faulty disk is cut if it is not yet, so that nothing still
    // held in memory reaches it; every mount of the appliance's namespace on
    // a faulty disk is undone (disk volumes, MountDisk folders, what runs with
    // keepMounts left); once no mount of a finished run holds a faulty disk
    // any more, the kernel's cache of each is dropped; then every disk
    // passes again and the disk volumes are mounted again.
    void Reboot();

    // --- kernel settings, shown at /proc/sys/kernel during runs ---
    void SetKernel(const std::string &name, std::string_view value);
    std::optional<std::string> Kernel(const std::string &name) const;

    // --- the host name ---
    // The name that the runs' gethostname() answers, also in "/etc/hostname"
    // and the kernel setting "hostname". The runs of every appliance share
    // the test process's private UTS namespace: the name set last holds for
    // all of them, and each new appliance sets "vemo-sandbox".
    void SetHostname(const std::string &name);

    // --- kernel views ---
    // Shows a host folder at a folder of the fake root (a bind mount, such
    // as a fake sysfs at "/sys"), for later runs; undone when the appliance ends.
    void BindHostDir(const std::string &hostDir, const std::string &path);
    // A file shown over /proc/devices during runs.
    void SetProcDevices(std::string_view content);
    // A file shown over "/proc/<name>" ("cpuinfo") during runs.
    void SetProcFile(const std::string &name, std::string_view content);

    // --- the program and its patch folder ---
    const std::string &PatchDir() const; // "" when none
    std::string ProgramPath() const;     // PatchDir() + "/updater"
    // Copies the program into another folder (names with any characters) and
    // makes it the patch folder; the old copy stays.
    void SetPatchDir(const std::string &dir);
    // The patch's "VERSION" file: key="value" lines, in order.
    void WritePatchVersion(const std::vector<std::pair<std::string, std::string>> &keys);

    // --- stand-ins ---
    // An executable at `path` that records its arguments, prints `out` and
    // exits with `status`.
    void AddTool(const std::string &path, int status = 0, std::string_view out = "");
    // An executable that records its arguments, then runs the shell `body`
    // (with "$@" the arguments).
    void AddScript(const std::string &path, std::string_view body);
    // Recorded invocations, in order: of one tool, or of all.
    std::vector<ToolCall> Calls() const;
    std::vector<std::vector<std::string>> Calls(const std::string &tool) const;

    // --- system log ---
    // Every line received since the appliance was made.
    std::vector<LogLine> Syslog() const;

    // --- runs ---
    // Runs the program (argv[0] = ProgramPath() unless options say otherwise)
    // and waits for it.
    RunResult Run(const std::vector<std::string> &args, const RunOptions &options = {});
    // Runs it the same way but waits at most `bound`: nullopt, the program
    // killed, when it has not ended by then (a run that hangs).
    std::optional<RunResult> RunWithin(const std::vector<std::string> &args,
                                       std::chrono::seconds bound, const RunOptions &options = {});
    // Starts a run in the background.
    Process Start(const std::vector<std::string> &args, const RunOptions &options = {});
    // Runs any program of the fake root the same way (argv[0] is the path).
    RunResult RunCommand(const std::vector<std::string> &argv, const RunOptions &options = {});
    Process StartCommand(const std::vector<std::string> &argv, const RunOptions &options = {});

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// Holds a disk mounted for a run of reads, which then share one mount;
// unmounts it at its end only when it mounted it.
class DiskHold {
  public:
    DiskHold(Appliance &app, const std::string &devPath);
    ~DiskHold();
    DiskHold(const DiskHold &) = delete;
    DiskHold &operator=(const DiskHold &) = delete;

  private:
    Appliance &app_;
    std::string devPath_;
    bool mounted_;
};

// Splits a progress record: "C:0:        " -> {'C', 0}; nullopt when malformed.
std::optional<std::pair<char, int>> ParseProgress(std::string_view record);

} // namespace sandbox
