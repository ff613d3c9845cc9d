// Test seam: the updater's system-log lines, kept in memory.
//
// The test program defines syslog itself (log_capture.cc), so every line the
// code under test logs lands here with its priority, formatted as syslog
// would format it. Nothing reaches the machine's own log.
#pragma once

#include <string>
#include <vector>

struct CapturedLogLine {
    int priority;
    std::string text;
};

void LogCaptureClear();
std::vector<CapturedLogLine> LogCaptureLines();
// True when a captured line ends with `suffix`.
bool LogCaptureHasSuffix(const std::string &suffix);
