// A sample upgrade patch and an appliance to upgrade with it, for the
// whole-run tests and the demonstration.
//
// The patch folder gets what a real patch carries: "VERSION", the boot
// images ("zImage", "rd.gz", "grub_cksum.vemo", optionally "vender"), the
// boot loader ("VemoBootLoader.efi", "GRUB_VER"), the system archive
// "hda1.tgz" (a tar made by the real tar, compressed by the real xz), the
// packages folder, the index database and the hdpack image, and the
// manifest "checksum.vemo" listing every file of the folder.
//
// The appliance gets the boot partition (/dev/vemoboot2) and the factory
// partition (/dev/vemoboot1) as ext2 loop images holding the installed
// images and their manifests, the system partition as an ext4 loop image at
// /dev/md0 ("supportraid"), the kernel settings of the boot lock, and
// stand-ins for the status dump and the module tools.
//
// Manifests are made here, independently of the program: the CRC-32 of
// zlib (what the sandbox's "cksum -o 3" prints), the size, the name, the
// size plus a sample position and the sum of the four bytes there.
#pragma once

#include <zlib.h>

#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "flash_fixture.h"
#include "sandbox.h"

namespace patch_fixture {

using flash_fixture::Files;
using flash_fixture::Find;
using flash_fixture::Manifest;
using flash_fixture::ManifestLine;
using flash_fixture::RandomBytes;

// Reproducible bytes with short repeated runs, so that xz has something to
// compress, as it has in real system files.
inline std::string SystemBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (size_t i = 0; i < n;) {
        char c = static_cast<char>(rng() & 0xFF);
        size_t run = 1 + rng() % 24;
        for (size_t k = 0; k < run && i < n; k++, i++) {
            out[i] = static_cast<char>(c + (k & 3));
        }
    }
    return out;
}

inline std::string Crc(const std::string &content)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    for (size_t done = 0; done < content.size();) {
        uInt chunk = static_cast<uInt>(std::min<size_t>(content.size() - done, 1u << 30));
        crc = crc32(crc, reinterpret_cast<const Bytef *>(content.data() + done), chunk);
        done += chunk;
    }
    return std::to_string(crc);
}

// The sum of the (up to) four bytes at `pos`.
inline unsigned long SampleSum(const std::string &content, size_t pos)
{
    unsigned long value = 0;
    for (size_t i = pos; i < pos + 4 && i < content.size(); i++) {
        value += static_cast<unsigned char>(content[i]);
    }
    return value;
}

// Checks files against a manifest as the appliance's check does (data
// lines, then an optional summary line): "" when every listed file holds,
// else what is wrong. `read` gives a listed file's content, nullopt when
// it is missing.
inline std::string
CheckManifest(const std::string &manifest,
              const std::function<std::optional<std::string>(const std::string &)> &read)
{
    std::istringstream lines(manifest);
    std::string line;
    int checked = 0;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] == '#') {
            break;
        }
        std::istringstream fields(line);
        std::string crc, size, name, end, value;
        if (!(fields >> crc >> size >> name >> end >> value)) {
            return "malformed manifest line [" + line + "]";
        }
        std::optional<std::string> content = read(name);
        if (!content) {
            return name + " is missing";
        }
        if (size != std::to_string(content->size())) {
            return name + ": size " + std::to_string(content->size()) + ", listed " + size;
        }
        if (crc != (content->empty() ? "0" : Crc(*content))) {
            return name + ": checksum " + Crc(*content) + ", listed " + crc;
        }
        long long pos = std::stoll(end) - static_cast<long long>(content->size());
        long long n = static_cast<long long>(content->size());
        if (n > 0 && pos < 0) {
            return name + ": sample position before the file";
        }
        if (n > 0 && pos + 3 >= n) {
            pos = pos > 3 ? pos - 4 : (n < 4 ? 0 : n - 4);
        }
        unsigned long sum = n == 0 ? 2767 : SampleSum(*content, static_cast<size_t>(pos));
        if (value != std::to_string(sum)) {
            return name + ": sample " + std::to_string(sum) + ", listed " + value;
        }
        checked++;
    }
    return checked > 0 ? "" : "no data line";
}

// --- the patch ---

struct PatchSpec {
    std::string unique = "vemo_x86_64_vs920";
    std::string majorVersion = "7";
    std::string minorVersion = "2";
    std::string productVersion = "7.2";
    std::string buildNumber = "64570";
    bool vender = false;           // the vendor image, spelled "vender" in the patch
    int grubVersion = 4;           // the boot loader's version; 0: no "GRUB_VER"
    size_t archiveBytes = 4 << 20; // unpacked size of the system archive (about)
    bool packages = true;          // "packages", "indexdb.txz", "vemohdpack_img.txz"
    bool sasTool = false;          // the folder "sas_fw_upgrade_tool"
    Files extra;                   // further files of the patch folder (listed in the manifest)
};

struct Patch {
    Files images;           // boot images under their names on the boot partition
    std::string loader;     // "VemoBootLoader.efi"
    std::string archiveTar; // fake-root path of the unpacked system archive (kept for checks)
    size_t archiveBytes = 0;
    std::string manifest; // the patch's "checksum.vemo"
    Files files;          // the regular files of the patch folder except the manifest
};

// Folder of the fixture's own files in the fake root (outside every
// place the program looks).
inline const char *FixtureDir() { return "/.fixture"; }

inline void RunOrThrow(sandbox::Appliance &app, const std::vector<std::string> &argv,
                       const std::string &cwd = "/")
{
    sandbox::RunOptions options;
    options.cwd = cwd;
    sandbox::RunResult r = app.RunCommand(argv, options);
    if (r.status != 0) {
        std::string cmd;
        for (const std::string &a : argv) {
            cmd += a + " ";
        }
        throw std::runtime_error(cmd + "failed: " + r.err);
    }
}

// The system archive: a tree of system files packed by tar, then xz.
// Leaves the tar at FixtureDir()/hda1.tar and returns its size.
inline size_t BuildSystemArchive(sandbox::Appliance &app, const PatchSpec &spec,
                                 const std::string &target)
{
    std::string tree = std::string(FixtureDir()) + "/hda1";
    app.Remove(tree);
    app.WriteFile(tree + "/etc.defaults/VERSION",
                  "majorversion=\"" + spec.majorVersion + "\"\nminorversion=\"" +
                      spec.minorVersion + "\"\nbuildnumber=\"" + spec.buildNumber + "\"\n");
    const size_t chunk = 1 << 20;
    unsigned n = 0;
    for (size_t done = 0; done < spec.archiveBytes; done += chunk, n++) {
        size_t size = std::min(chunk, spec.archiveBytes - done);
        app.WriteFile(tree + "/usr/lib/lib" + std::to_string(n) + ".so",
                      SystemBytes(size, 100 + n));
    }
    std::string tar = std::string(FixtureDir()) + "/hda1.tar";
    app.Remove(tar);
    app.Remove(tar + ".xz");
    RunOrThrow(app, {"/usr/bin/tar", "--owner=0", "--group=0", "-cf", tar, "-C", tree, "."});
    RunOrThrow(app, {"/usr/bin/xz", "-z", "-k", "-2", "-T1", tar});
    RunOrThrow(app, {"/bin/mv", "-f", tar + ".xz", target});
    app.Remove(tree);
    return static_cast<size_t>(app.Stat(tar).st_size);
}

inline std::string KiB(size_t bytes) { return std::to_string((bytes + 1023) / 1024); }

// Writes the patch into the appliance's patch folder (which holds the
// program already) and returns what it wrote.
inline Patch BuildPatch(sandbox::Appliance &app, const PatchSpec &spec = {})
{
    Patch patch;
    const std::string dir = app.PatchDir();
    patch.images = flash_fixture::NewImages();
    if (spec.vender) {
        patch.images.push_back({"vendor", RandomBytes(4 << 10, 14)});
    }
    patch.loader = RandomBytes(64 << 10, 15);

    Files files;
    for (const auto &[name, content] : patch.images) {
        files.push_back({name == "vendor" ? "vender" : name, content});
    }
    files.push_back({"VemoBootLoader.efi", patch.loader});
    if (spec.grubVersion != 0) {
        files.push_back(
            {"GRUB_VER", "GRUB_VERSION=\"" + std::to_string(spec.grubVersion) + "\"\n"});
    }
    size_t packageBytes = 0, indexBytes = 0, hdpackBytes = 0;
    if (spec.packages) {
        unsigned seed = 16;
        for (const char *pkg : {"Storage.spk", "WebStation.spk"}) {
            std::string content = RandomBytes(96 << 10, seed++);
            app.WriteFile(dir + "/packages/" + pkg, content);
            packageBytes += content.size();
        }
        std::string indexdb = RandomBytes(40 << 10, 18);
        std::string hdpack = RandomBytes(24 << 10, 19);
        indexBytes = indexdb.size();
        hdpackBytes = hdpack.size();
        files.push_back({"indexdb.txz", indexdb});
        files.push_back({"vemohdpack_img.txz", hdpack});
    }
    if (spec.sasTool) {
        app.WriteFile(dir + "/sas_fw_upgrade_tool/sas_fw_upgrade", "#!/bin/sh\nexit 0\n", 0755);
    }
    for (const auto &file : spec.extra) {
        files.push_back(file);
    }
    for (const auto &[name, content] : files) {
        app.WriteFile(dir + "/" + name, content);
    }

    patch.archiveBytes = BuildSystemArchive(app, spec, dir + "/hda1.tgz");
    patch.archiveTar = std::string(FixtureDir()) + "/hda1.tar";
    std::string version =
        "unique=\"" + spec.unique + "\"\n" + "majorversion=\"" + spec.majorVersion + "\"\n" +
        "minorversion=\"" + spec.minorVersion + "\"\n" + "productversion=\"" + spec.productVersion +
        "\"\n" + "buildphase=\"0\"\n" + "buildnumber=\"" + spec.buildNumber + "\"\n" +
        "extractsize=\"" + KiB(patch.archiveBytes) + "\"\n" + "packageextractsize=\"" +
        KiB(packageBytes) + "\"\n" + "indexdbextractsize=\"" + KiB(indexBytes) + "\"\n" +
        "vemohdpackimgextractsize=\"" + KiB(hdpackBytes) + "\"\n";
    app.WriteFile(dir + "/VERSION", version);
    files.push_back({"VERSION", version});
    files.push_back({"hda1.tgz", app.ReadFile(dir + "/hda1.tgz")});
    files.push_back({"updater", app.ReadFile(app.ProgramPath())});

    patch.manifest = Manifest(files);
    app.WriteFile(dir + "/checksum.vemo", patch.manifest);
    patch.files = std::move(files);
    return patch;
}

// --- the appliance ---

struct ApplianceSpec {
    std::string volume = "/volume1";
    unsigned volumeMiB = 64;
    std::string patchDir = "/volume1/upd@te";
    unsigned bootMiB = 16;
    unsigned systemMiB = 64;
    std::string systemFsType = "ext4"; // "" for a device without a file system
    Files systemFiles;                 // further files of the system partition ("/filler", ...)
    bool dualHead = false;
    int grubVersion = 3; // installed boot loader's version
};

struct Installed {
    Files bootImages; // the images on the boot partition, under their names there
    std::string bootManifest;
    Files bootExtra;    // files of the boot partition that are not images
    std::string loader; // EFI/boot/VemoBootLoader.efi of the factory partition
};

class UpgradeAppliance {
  public:
    explicit UpgradeAppliance(const ApplianceSpec &spec = {}) : spec_(spec)
    {
        sandbox::ApplianceOptions options;
        options.volumes = {{spec.volume, spec.volumeMiB}};
        options.patchDir = spec.patchDir;
        app_ = std::make_unique<sandbox::Appliance>(options);
        sandbox::Appliance &app = *app_;
        flash_fixture::SetBootKernel(app);
        app.SetInfo("supportraid", "yes");
        if (spec.dualHead) {
            app.WriteFile("/tmp/.dualhead", "");
        }
        app.AddTool("/usr/vemo/sbin/vemo_system_dump");
        app.AddTool("/sbin/insmod");
        app.AddTool("/sbin/rmmod");

        installed_.bootImages = flash_fixture::OldImages();
        installed_.bootManifest = Manifest(installed_.bootImages);
        installed_.bootExtra = {{"i211Tools.tgz", RandomBytes(8 << 10, 4)}};
        flash_fixture::AddBootPartition(app, installed_.bootImages, installed_.bootExtra,
                                        spec.bootMiB);
        installed_.loader = RandomBytes(60 << 10, 5);
        flash_fixture::AddFactoryPartition(app, std::to_string(spec.grubVersion),
                                           installed_.loader);

        sandbox::DiskSpec system;
        system.fstype = spec.systemFsType;
        system.sizeMiB = spec.systemMiB;
        if (!system.fstype.empty()) {
            system.files["/etc.defaults/VERSION"] = app.ReadFile("/etc.defaults/VERSION");
        }
        for (const auto &[name, content] : spec.systemFiles) {
            system.files[name] = content;
        }
        app.AddDisk("/dev/md0", system);
    }

    sandbox::Appliance &App() { return *app_; }
    const ApplianceSpec &Spec() const { return spec_; }
    const Installed &Old() const { return installed_; }

    std::optional<std::string> Boot(const std::string &name)
    {
        return app_->ReadDiskFile("/dev/vemoboot2", "/" + name);
    }
    std::optional<std::string> Factory(const std::string &name)
    {
        return app_->ReadDiskFile("/dev/vemoboot1", "/" + name);
    }
    std::optional<std::string> System(const std::string &name)
    {
        if (spec_.systemFsType.empty()) {
            return std::nullopt;
        }
        return app_->ReadDiskFile("/dev/md0", "/" + name);
    }
    std::optional<std::string> Volume(const std::string &name)
    {
        return app_->TryReadFile(spec_.volume + "/" + name);
    }

    // "" when the boot partition holds its manifest's files, else what is wrong.
    std::string BootCheck()
    {
        app_->MountDisk("/dev/vemoboot2");
        std::string result;
        try {
            std::optional<std::string> manifest = Boot("checksum.vemo");
            result = manifest ? CheckManifest(*manifest,
                                              [&](const std::string &name) { return Boot(name); })
                              : "no checksum.vemo";
        } catch (...) {
            app_->UnmountDisk("/dev/vemoboot2");
            throw;
        }
        app_->UnmountDisk("/dev/vemoboot2");
        return result;
    }

    // "" when the boot partition holds exactly the installed images and
    // their manifest again, else the first difference.
    std::string BootHoldsOld()
    {
        for (const auto &[name, content] : installed_.bootImages) {
            if (Boot(name) != content) {
                return name + " is not the installed image";
            }
        }
        return Boot("checksum.vemo") == installed_.bootManifest
                   ? ""
                   : "checksum.vemo is not the installed one";
    }

  private:
    ApplianceSpec spec_;
    std::unique_ptr<sandbox::Appliance> app_;
    Installed installed_;
};

} // namespace patch_fixture
