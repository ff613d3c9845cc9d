// Every progress record a piece of code writes: the progress file is made a
// FIFO with a reader attached while `body` runs, so records that overwrite
// each other in the real file are all seen, in order.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vemotest {

// The records ("C:35") written to `fifoPath` while `body` runs.
inline std::vector<std::string> ProgressRecordsWhile(const std::string &fifoPath,
                                                     const std::function<void()> &body)
{
    unlink(fifoPath.c_str());
    std::vector<std::string> records;
    if (mkfifo(fifoPath.c_str(), 0644) != 0) {
        return records;
    }
    int fd = open(fifoPath.c_str(), O_RDONLY | O_NONBLOCK);
    std::string text;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        char buf[256];
        for (;;) {
            ssize_t n = read(fd, buf, sizeof(buf));
            if (n > 0) {
                text.append(buf, static_cast<size_t>(n));
            } else if (done) {
                break;
            } else {
                usleep(10000);
            }
        }
    });
    body();
    usleep(50000);
    done = true;
    reader.join();
    close(fd);
    unlink(fifoPath.c_str());
    // Each record is "%c:%d:" followed by six blanks.
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        records.push_back(word.substr(0, word.rfind(':')));
    }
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
