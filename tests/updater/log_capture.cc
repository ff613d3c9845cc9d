/*
 * Takes the place of the C library's logging calls at link time: the three entry points pass their
 * arguments to one helper, which formats them and appends to a list under a mutex.
 */
#include "log_capture.h"

#include <stdarg.h>
#include <stdio.h>
#include <syslog.h>

#include <mutex>

namespace {

std::mutex g_mutex;
std::vector<CapturedLogLine> g_lines;

void Keep(int priority, const char *fmt, va_list args)
{
    char line[4096];
    // Longer text is cut to 4095 characters.
    vsnprintf(line, sizeof line, fmt, args);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.push_back({priority, line});
}

} // namespace

extern "C" void syslog(int priority, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    Keep(priority, fmt, args);
    va_end(args);
}

extern "C" void vsyslog(int priority, const char *fmt, va_list args) { Keep(priority, fmt, args); }

// Fortified glibc headers turn syslog calls into this one; without it those lines would escape the
// capture.
extern "C" void __syslog_chk(int priority, int, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    Keep(priority, fmt, args);
    va_end(args);
}

void LogCaptureClear()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.clear();
}

std::vector<CapturedLogLine> LogCaptureLines()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lines;
}

bool LogCaptureHasSuffix(const std::string &suffix)
{
    // Walks a copy, so the lock is not held while comparing.
    for (const CapturedLogLine &line : LogCaptureLines()) {
        if (line.text.size() >= suffix.size() &&
            line.text.compare(line.text.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return true;
        }
    }
    return false;
}
