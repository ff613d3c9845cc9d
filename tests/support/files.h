// Whole-file reads and writes, shell commands and temporary folders for the
// tests.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace vemotest {

// What is left to read from a descriptor (which stays open).
inline std::string ReadAll(int fd)
{
    std::string text;
    // A file's size is known: it is read straight into the text, which
    // then grows only if the file did.
    struct stat st {};
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && at >= 0 && st.st_size > at) {
        text.resize(static_cast<size_t>(st.st_size - at));
        size_t done = 0;
        ssize_t n;
        while (done < text.size() && (n = read(fd, text.data() + done, text.size() - done)) > 0) {
            done += static_cast<size_t>(n);
        }
        text.resize(done);
        if (done < static_cast<size_t>(st.st_size - at)) {
            return text;
        }
    }
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

// The whole content of a file; "" when it cannot be read.
inline std::string ReadFile(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return "";
    }
    std::string text = ReadAll(fd);
    close(fd);
    return text;
}

// Creates or replaces a file with the given content (a new file gets `mode`
// less the umask): true on success, else a test failure naming the path.
inline bool WriteFile(const std::string &path, const std::string &text, mode_t mode = 0644)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0 && close(fd) != 0) {
        ok = false;
    }
    if (!ok) {
        ADD_FAILURE() << "cannot write " << path;
    }
    return ok;
}

// Creates or replaces a file and flushes it to its disk: true when the
// write and the flush succeed (no test failure: a failing flush may be
// what the test looks for).
inline bool WriteSynced(const std::string &path, const std::string &text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
              fsync(fd) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return ok;
}

// mkdir -p: true when the folder is there.
inline bool MakeDirs(const std::string &path)
{
    std::error_code ignored;
    std::filesystem::create_directories(path, ignored);
    return std::filesystem::is_directory(path, ignored);
}

// Whether the path names anything, a dangling symbolic link included.
inline bool PathExists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Exit code of a shell command; -1 when it did not end normally.
inline int Sh(const std::string &cmd)
{
    int st = system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// A fresh folder, removed with everything in it. It lies under /var/tmp:
// isolated test bodies often cover /tmp with a tmpfs of their own.
class TempDir {
  public:
    TempDir()
    {
        char tmpl[] = "/var/tmp/vemo-test.XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
            return;
        }
        path_ = tmpl;
    }
    ~TempDir()
    {
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// A fixture with a fresh temporary folder for each test.
class TempDirTest : public ::testing::Test {
  protected:
    std::string Path(const char *name) const { return temp_ / name; }

    TempDir temp_;
    const std::string &dir = temp_.path();
};

} // namespace vemotest
