// A fake appliance for the boot images: the boot partition (/dev/vemoboot2)
// and the factory partition (/dev/vemoboot1) as ext2 loop images holding
// real image files and their manifests, a patch folder with new images and
// the patch's manifest, a checksum tool that can be told to lie, and a
// recorder of every progress record.
//
// Manifests are made here, independently of the program: the CRC-32 of
// zlib, the size, the name, the size plus a sample position and the sum of
// the four bytes there.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sandbox.h"

namespace flash_fixture {

// Files in manifest order: name, content.
using Files = std::vector<std::pair<std::string, std::string>>;

inline std::string RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (char &c : out) {
        c = static_cast<char>(rng() & 0xFF);
    }
    return out;
}

inline std::string ManifestLine(const std::string &name, const std::string &content)
{
    uLong crc = crc32(0L, reinterpret_cast<const Bytef *>(content.data()),
                      static_cast<uInt>(content.size()));
    size_t size = content.size();
    size_t pos = size < 8 ? 0 : size / 3;
    unsigned value = 0;
    for (size_t i = pos; i < pos + 4 && i < size; i++) {
        value += static_cast<unsigned char>(content[i]);
    }
    if (size == 0) {
        return "0 0 " + name + " 0 2767\n";
    }
    return std::to_string(crc) + " " + std::to_string(size) + " " + name + " " +
           std::to_string(size + pos) + " " + std::to_string(value) + "\n";
}

inline std::string Manifest(const Files &files)
{
    std::string text;
    for (const auto &[name, content] : files) {
        text += ManifestLine(name, content);
    }
    return text;
}

// The images of the installed system and of the patch.
inline Files OldImages()
{
    return {{"zImage", RandomBytes(300 << 10, 1)},
            {"rd.gz", RandomBytes(500 << 10, 2)},
            {"grub_cksum.vemo", RandomBytes(2 << 10, 3)}};
}
inline Files NewImages()
{
    return {{"zImage", RandomBytes(310 << 10, 11)},
            {"rd.gz", RandomBytes(520 << 10, 12)},
            {"grub_cksum.vemo", RandomBytes(2 << 10, 13)}};
}

inline std::string Find(const Files &files, const std::string &name)
{
    for (const auto &[n, c] : files) {
        if (n == name) {
            return c;
        }
    }
    return {};
}

// The boot partition holding `images`, their manifest and `extra` files
// (not in the manifest).
inline void AddBootPartition(sandbox::Appliance &app, const Files &images, const Files &extra = {},
                             unsigned sizeMiB = 16)
{
    sandbox::DiskSpec spec;
    spec.fstype = "ext2";
    spec.sizeMiB = sizeMiB;
    for (const auto &[name, content] : images) {
        spec.files["/" + name] = content;
    }
    for (const auto &[name, content] : extra) {
        spec.files["/" + name] = content;
    }
    spec.files["/checksum.vemo"] = Manifest(images);
    app.AddDisk("/dev/vemoboot2", spec);
}

// The factory partition with the installed boot loader of version `grubVersion`.
inline void AddFactoryPartition(sandbox::Appliance &app, const std::string &grubVersion,
                                const std::string &loader = RandomBytes(64 << 10, 21))
{
    sandbox::DiskSpec spec;
    spec.fstype = "ext2";
    spec.sizeMiB = 8;
    spec.files["/GRUB_VER"] = "GRUB_VERSION=\"" + grubVersion + "\"\n";
    spec.files["/EFI/boot/VemoBootLoader.efi"] = loader;
    spec.files["/EFI/boot/checksum.vemo"] = ManifestLine("VemoBootLoader.efi", loader);
    app.AddDisk("/dev/vemoboot1", spec);
}

// Kernel settings the boot lock and the loader rule read.
inline void SetBootKernel(sandbox::Appliance &app, const std::string &hwVersion = "VX1621+-j\n")
{
    app.SetKernel("vemo_install_flag", "0");
    app.SetKernel("vemo_hw_version", hwVersion);
}

// Writes `files` into the patch folder and the patch's manifest, which
// lists them and `manifestOnly` (lines of files the patch does not carry).
inline void WritePatch(sandbox::Appliance &app, const Files &files, const Files &manifestOnly = {})
{
    std::string manifest = Manifest(files) + Manifest(manifestOnly);
    for (const auto &[name, content] : files) {
        app.WriteFile(app.PatchDir() + "/" + name, content);
    }
    app.WriteFile(app.PatchDir() + "/checksum.vemo", manifest);
}

// Makes "/usr/bin/cksum" answer a wrong CRC for `path` on its next `times`
// calls for that path (each verification asks once per listed file).
inline void CksumLie(sandbox::Appliance &app, const std::string &path, int times)
{
    if (!app.Exists("/usr/libexec/cksum.real")) {
        app.WriteFile("/usr/libexec/cksum.real", app.ReadFile("/usr/bin/cksum"), 0755);
        app.WriteFile("/usr/bin/cksum",
                      "#!/bin/sh\n"
                      "if [ \"$3\" = \"$(cat /.flash/lie_path 2>/dev/null)\" ]; then\n"
                      "  n=$(cat /.flash/lie_times)\n"
                      "  if [ \"$n\" -gt 0 ]; then\n"
                      "    echo $((n - 1)) > /.flash/lie_times\n"
                      "    echo \"12345 1 $3\"; exit 0\n"
                      "  fi\n"
                      "fi\n"
                      "exec /usr/libexec/cksum.real \"$@\"\n",
                      0755);
    }
    app.WriteFile("/.flash/lie_path", path);
    app.WriteFile("/.flash/lie_times", std::to_string(times) + "\n");
}

// Every record written to "/tmp/update.progress" during a run: the file is
// a FIFO that a thread reads (the program overwrites the file in place, so
// a plain file shows only the last record).
class ProgressRecorder {
  public:
    explicit ProgressRecorder(sandbox::Appliance &app) : path_(app.Root() + "/tmp/update.progress")
    {
        unlink(path_.c_str());
        if (mkfifo(path_.c_str(), 0666) != 0) {
            return;
        }
        fd_ = open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        reader_ = std::thread([this] { Read(); });
    }
    ~ProgressRecorder()
    {
        stop_ = true;
        if (reader_.joinable()) {
            reader_.join();
        }
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    // The records, as "A:10" texts, in order.
    std::vector<std::string> Records()
    {
        usleep(200 * 1000);
        std::vector<std::string> out;
        std::string text = Text();
        std::regex record("([A-Z]):(-?[0-9]+):");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), record);
             it != std::sregex_iterator(); ++it) {
            out.push_back((*it)[1].str() + ":" + (*it)[2].str());
        }
        return out;
    }

  private:
    std::string Text()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }
    void Read()
    {
        char buf[512];
        while (!stop_) {
            ssize_t n = read(fd_, buf, sizeof(buf));
            if (n > 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                text_.append(buf, static_cast<size_t>(n));
            } else {
                usleep(5000);
            }
        }
    }
    std::string path_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string text_;
    std::thread reader_;
};

} // namespace flash_fixture
