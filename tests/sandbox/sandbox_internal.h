// Internals shared by the sandbox's sources.
#pragma once

#include "sandbox.h"

#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace sandbox {

// Throws std::runtime_error with `what` and the text of errno.
[[noreturn]] void ThrowErrno(const std::string &what);
[[noreturn]] void Throw(const std::string &what);

// Folder (on a tmpfs of this process's namespace) that holds every appliance.
const std::string &TopDir();

// Runs a host program (argument vector, no shell) and returns its exit
// status; its output is appended to `output` when given.
int Spawn(const std::vector<std::string> &argv, std::string *output = nullptr);

void MountOrThrow(const std::string &source, const std::string &target, const char *fstype,
                  unsigned long flags, const std::string &data);

// File routines on host paths.
void WriteHostFile(const std::string &path, std::string_view content, mode_t mode);
std::string ReadHostFile(const std::string &path);
void MakeHostDirs(const std::string &path, mode_t mode = 0755);

// Paths inside the fake root resolved within it (openat2, RESOLVE_IN_ROOT).
// Opens `path` relative to the root folder `rootFd`; -1 with errno on failure.
int OpenInRoot(int rootFd, const std::string &path, int flags, mode_t mode = 0);
// Opens the parent folder of `path` (O_PATH) and gives the last component.
int OpenParentInRoot(int rootFd, const std::string &path, std::string *name);

// Undoes the escapes of the sandbox's record files: \\ \t \n \r \0.
std::string UnescapeField(const std::string &field);

// Mount table entries of /proc/<pid>/mountinfo text under `root`, targets
// made relative to it.
std::vector<MountEntry> ParseMountInfo(const std::string &text, const std::string &root);

// The listener on the fake /dev/log.
class SyslogListener {
  public:
    explicit SyslogListener(const std::string &socketPath);
    ~SyslogListener();
    // Waits until every datagram sent before the call has been taken in.
    void Flush();
    // A run whose program has `pid` in the pid namespace `nsInode`.
    void BeginRun(int runId, pid_t pid, ino_t nsInode);
    // Ends the run and returns its lines.
    std::vector<LogLine> EndRun(int runId);
    std::vector<LogLine> All() const;

  private:
    struct Received {
        LogLine line;
        ino_t nsInode = 0;        // 0 when the sender was already gone
        std::set<int> activeRuns; // runs under way when it arrived
    };
    struct ActiveRun {
        pid_t pid;
        ino_t nsInode;
    };
    void Loop();
    void Take(const char *data, size_t size, pid_t pid);

    std::string path_;
    int fd_ = -1;
    int stopFd_ = -1;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Received> lines_;
    std::map<int, ActiveRun> active_;
    unsigned long flushSeen_ = 0;
    unsigned long flushSent_ = 0;
    std::thread thread_;
};

// Parses one datagram of the syslog protocol ("<PRI>Mmm dd hh:mm:ss tag[pid]: text").
LogLine ParseSyslog(std::string_view datagram);

} // namespace sandbox
