// Helpers of the archive tests: a forked child in a private mount namespace
// with a tmpfs on /tmp (the progress file and every scratch file live there
// and vanish with the child), tmpfs volumes of chosen sizes and xz fixtures.
#pragma once

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "tests/support/files.h"
#include "tests/support/isolation.h"
#include "tests/support/loop_image.h"
#include "tests/support/progress_records.h"

namespace archive_test {

using vemotest::ReadFile;
using vemotest::Sh;
using vemotest::WriteFile;

// Runs `body` in a child with its own mount namespace and a tmpfs on /tmp.
inline void InPrivateTmp(const std::function<void()> &body)
{
    EXPECT_TRUE(vemotest::PassesIsolated({.ipc = true}, [&] {
        ASSERT_EQ(0, mount("tmpfs", "/tmp", "tmpfs", 0, "size=256m,mode=1777"));
        body();
    }));
}

inline bool Exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

inline std::string MakeDir(const std::string &path)
{
    mkdir(path.c_str(), 0755);
    return path;
}

// A tmpfs of `sizeKiB` at `path` (inside the child's namespace).
inline void MountVolume(const std::string &path, unsigned sizeKiB)
{
    MakeDir(path);
    std::string opts = "size=" + std::to_string(sizeKiB) + "k";
    ASSERT_EQ(0, mount("tmpfs", path.c_str(), "tmpfs", 0, opts.c_str())) << path;
}

using vemotest::TextPayload;

// Writes `content` xz-compressed to `path` with the real xz.
inline void WriteXz(const std::string &path, const std::string &content)
{
    WriteFile(path + ".plain", content);
    ASSERT_EQ(0, Sh("/usr/bin/xz -0 -c -T1 '" + path + ".plain' > '" + path + "'"));
    unlink((path + ".plain").c_str());
}

} // namespace archive_test
