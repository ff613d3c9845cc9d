// Helpers of the process, lock and credential tests: real children, their
// reports, and leak counts of this process.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/isolation.h"

namespace proctest {

// Open descriptors of this process.
inline int CountOpenFds()
{
    int n = 0;
    DIR *dir = opendir("/proc/self/fd");
    while (struct dirent *ent = readdir(dir)) {
        n += ent->d_name[0] != '.';
    }
    closedir(dir);
    return n - 1; // the directory's own descriptor
}

// Children of this process, zombies included.
inline std::vector<pid_t> ChildPids()
{
    std::ifstream in("/proc/self/task/" + std::to_string(getpid()) + "/children");
    std::vector<pid_t> pids;
    pid_t pid;
    while (in >> pid) {
        pids.push_back(pid);
    }
    return pids;
}

inline int CountChildren() { return static_cast<int>(ChildPids().size()); }

// Checks that a helper leaves no descriptor and no child behind.
class LeakCheck {
  public:
    LeakCheck() : fds_(CountOpenFds()), children_(CountChildren()) {}
    ~LeakCheck()
    {
        EXPECT_EQ(CountOpenFds(), fds_) << "descriptor left open";
        EXPECT_EQ(CountChildren(), children_) << "child or zombie left";
    }

  private:
    int fds_;
    int children_;
};

// A child's report written by the proc_report helper: key -> values.
using Report = std::multimap<std::string, std::string>;

inline Report ReadReport(const std::string &path)
{
    Report report;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        size_t blank = line.find(' ');
        report.emplace(line.substr(0, blank),
                       blank == std::string::npos ? "" : line.substr(blank + 1));
    }
    return report;
}

inline std::string One(const Report &report, const std::string &key)
{
    auto it = report.find(key);
    return it == report.end() ? "(missing)" : it->second;
}

inline std::vector<std::string> All(const Report &report, const std::string &key)
{
    std::vector<std::string> values;
    auto range = report.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
        values.push_back(it->second);
    }
    return values;
}

using vemotest::ReadFile;
using vemotest::TempDir;
using vemotest::WriteFile;

// Runs body in a forked child with a mount namespace of its own and an empty
// tmpfs on /run holding "/run/vemosdk/lock/" (without it when withLockDir is
// false); the machine's own /run is never touched.
inline bool PassesWithPrivateRun(const std::function<void()> &body, bool withLockDir = true)
{
    return vemotest::PassesIsolated({.tmpfs = {{"/run", "mode=0755"}}}, [&] {
        if (withLockDir) {
            ASSERT_EQ(mkdir("/run/vemosdk", 0755), 0);
            ASSERT_EQ(mkdir("/run/vemosdk/lock", 0755), 0);
        }
        body();
    });
}

} // namespace proctest
