// A fake appliance for the flash partition code: a child set apart in a
// fresh fake root (this machine's /usr with dd, cp, rm and cksum, a tmpfs
// /tmp), a roomy tmpfs /dev where regular files stand for "/dev/mtd0" to
// "/dev/mtd7", and the board I/O layer replaced by a recorder.
#pragma once

#include <gtest/gtest.h>

#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <functional>
#include <string>

#include "log_capture.h"
#include "tests/support/board_root.h"
#include "tests/support/isolation.h"

namespace vemotest {

// The number of captured log lines that contain `text`.
inline int LogCount(const std::string &text)
{
    int n = 0;
    for (const CapturedLogLine &line : LogCaptureLines()) {
        n += line.text.find(text) != std::string::npos ? 1 : 0;
    }
    return n;
}

inline bool LogHas(const std::string &text) { return LogCount(text) > 0; }

// Runs `body` in the fake appliance with a recorder installed.
inline void InFlashRoot(const std::function<void(BoardRecorder &)> &body)
{
    EXPECT_TRUE(PassesIsolated({.fakeRoot = true}, [&] {
        ASSERT_EQ(mount("tmpfs", "/dev", "tmpfs", 0, "size=64m,mode=0755"), 0);
        ASSERT_EQ(mknod("/dev/null", S_IFCHR | 0666, makedev(1, 3)), 0);
        BoardRecorder recorder;
        recorder.Install();
        LogCaptureClear();
        body(recorder);
    }));
}

// `size` bytes of a pattern that differs from file to file by `seed`.
inline std::string Pattern(size_t size, unsigned seed)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; i++) {
        data[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xFF);
    }
    return data;
}

} // namespace vemotest
