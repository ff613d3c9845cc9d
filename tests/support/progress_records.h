// The progress records a piece of code writes, seen by watching the progress
// file, and checks of rising stage values.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace vemotest {

// The records ("C:35") seen in the progress file `path` while `body` runs.
// The file is read every millisecond and each change is one record, so
// records written less than a few milliseconds apart may be seen as one.
inline std::vector<std::string> ProgressRecordsWhile(const std::string &path,
                                                     const std::function<void()> &body)
{
    std::vector<std::string> records;
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        std::string last;
        for (bool stop = false; !stop;) {
            stop = done;
            char buf[64];
            int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ssize_t n = fd < 0 ? 0 : pread(fd, buf, sizeof buf, 0);
            if (fd >= 0) {
                close(fd);
            }
            std::string text(buf, n > 0 ? static_cast<size_t>(n) : 0);
            size_t colon = text.find(':', 2);
            if (colon != std::string::npos) {
                std::string record = text.substr(0, colon);
                if (record != last) {
                    records.push_back(record);
                    last = record;
                }
            }
            usleep(1000);
        }
    });
    body();
    done = true;
    watcher.join();
    return records;
}

// Stage values that never go down, stay at or below `max` and end at it.
inline void ExpectRisingTo(const std::vector<int> &values, int max)
{
    for (size_t i = 0; i < values.size(); i++) {
        EXPECT_LE(values[i], max);
        if (i) {
            EXPECT_LE(values[i - 1], values[i]) << "progress went down";
        }
    }
    EXPECT_FALSE(values.empty());
    EXPECT_EQ(max, values.empty() ? -1 : values.back());
}

// Text that xz compresses but really has to decode, `bytes` long.
inline std::string TextPayload(size_t bytes)
{
    std::string s;
    s.reserve(bytes);
    for (size_t i = 0; s.size() < bytes; i++) {
        s += "line " + std::to_string(i * 2654435761u % 1000003) + "\n";
    }
    s.resize(bytes);
    return s;
}

} // namespace vemotest
