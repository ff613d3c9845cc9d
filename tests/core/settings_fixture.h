// Test fixtures for the settings-file routines: a temporary directory, whole
// file reads and writes, and a private mount namespace for injecting failures
// (a full or read-only file system, a busy rename target).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace settings_test {

using vemotest::ReadFile;
using vemotest::WriteFile;

inline std::vector<std::string> Entries(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") {
                names.push_back(n);
            }
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Moves this test process into a mount namespace of its own (once), so the
// mounts a test makes are seen by nobody else and vanish with the process.
inline bool PrivateMounts()
{
    static bool done = false;
    if (!done) {
        if (unshare(CLONE_NEWNS) < 0 ||
            mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0) {
            return false;
        }
        done = true;
    }
    return true;
}

// A fresh folder over which a test may mount a tmpfs.
struct TempDir : vemotest::TempDir {
    bool mounted = false;

    ~TempDir()
    {
        if (mounted) {
            umount2(path().c_str(), MNT_DETACH);
        }
    }

    // Mounts a tmpfs with the given options over the directory inside this process's own
    // mount namespace (made private on first use), so nothing outside the
    // test process sees it.
    bool MountTmpfs(const char *options)
    {
        if (!PrivateMounts()) {
            return false;
        }
        if (mount("tmpfs", path().c_str(), "tmpfs", 0, options) < 0) {
            return false;
        }
        mounted = true;
        return true;
    }
    bool RemountReadOnly()
    {
        return mount(nullptr, path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
};

} // namespace settings_test
