// Expansion-unit hosts of a fake root: "vemo_pm_info" texts under
// /sys/class/scsi_host, the board's answer by the recorder.
#pragma once

#include <map>
#include <string>

#include "tests/support/board_root.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define VEMO_TEST_LEAK_CHECK 1
#endif
#endif

namespace vemotest {

// key=value lines of one host's "vemo_pm_info".
inline std::string PmInfo(const std::map<std::string, std::string> &keys)
{
    std::string text;
    for (const auto &[key, value] : keys) {
        text += key + "=\"" + value + "\"\n";
    }
    return text;
}

// Runs `body` in a fake root with the recorder installed and the board
// saying yes unless the body changes it; `prepare` runs before the chroot
// with the root's host path.
inline void InEBoxRoot(const std::function<void(BoardRoot &, const std::string &)> &prepare,
                       const std::function<void(BoardRoot &, BoardRecorder &)> &body)
{
    TempDir dir;
    InBoardIsolation([&] {
        BoardRoot root(dir.path());
        root.Setup();
        prepare(root, dir.path());
        root.Enter();
        BoardRecorder recorder;
        recorder.Install();
        recorder.EBoxAnswer(1);
        body(root, recorder);
#ifdef VEMO_TEST_LEAK_CHECK
        // The case runs in this child, which ends without the exit-time check.
        EXPECT_EQ(0, __lsan_do_recoverable_leak_check());
#endif
    });
}

inline void AddHost(const std::string &rootPath, const std::string &host, const std::string &info)
{
    const std::string dir = rootPath + "/sys/class/scsi_host/" + host;
    ASSERT_EQ(0, Sh("mkdir -p '" + dir + "'"));
    WriteFile(dir + "/vemo_pm_info", info);
}

} // namespace vemotest
