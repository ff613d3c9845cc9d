// Runs one test case in a forked child chrooted into a temporary root, for
// code that reads and writes fixed paths (/tmp, /run, /usr/vemo, ...). The
// machine's own files are never touched. Root only.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

class ChrootRoot {
  public:
    ChrootRoot()
    {
        char tmpl[] = "/tmp/vemo-root-XXXXXX";
        const char *dir = mkdtemp(tmpl);
        if (dir == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
            return;
        }
        root_ = dir;
    }
    ~ChrootRoot() { std::filesystem::remove_all(root_); }
    ChrootRoot(const ChrootRoot &) = delete;
    ChrootRoot &operator=(const ChrootRoot &) = delete;

    // Host-side path of a path inside the root.
    std::string Host(const std::string &path) const { return root_ + path; }

    void Write(const std::string &path, const std::string &text, mode_t mode = 0644) const
    {
        std::filesystem::create_directories(std::filesystem::path(Host(path)).parent_path());
        std::ofstream(Host(path), std::ios::binary | std::ios::trunc) << text;
        chmod(Host(path).c_str(), mode);
    }

    std::string Read(const std::string &path) const
    {
        std::ifstream in(Host(path), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    bool Exists(const std::string &path) const { return std::filesystem::exists(Host(path)); }

    void Mkdir(const std::string &path) const { std::filesystem::create_directories(Host(path)); }

    // Runs `body` chrooted into the root in a child; returns its result
    // (0..255), or -1 when the child died.
    int Run(const std::function<int()> &body) const
    {
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            if (chroot(root_.c_str()) != 0 || chdir("/") != 0) {
                _exit(250);
            }
            _exit(body() & 0xFF);
        }
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
            return -1;
        }
        return WEXITSTATUS(status);
    }

  private:
    std::string root_;
};
