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

#include <functional>
#include <memory>
#include <optional>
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

// Checks files against a manifest as the appliance's check does (data
// lines, then an optional summary line): "" when every listed file holds,
// else what is wrong. `read` gives a listed file's content, nullopt when
// it is missing.
std::string
CheckManifest(const std::string &manifest,
              const std::function<std::optional<std::string>(const std::string &)> &read);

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

// Writes the patch into the appliance's patch folder (which holds the
// program already) and returns what it wrote.
Patch BuildPatch(sandbox::Appliance &app, const PatchSpec &spec = {});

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
    explicit UpgradeAppliance(const ApplianceSpec &spec = {});

    sandbox::Appliance &App() { return *app_; }
    const ApplianceSpec &Spec() const { return spec_; }
    const Installed &Old() const { return installed_; }

    // Files of the boot, factory and system partitions and of the volume;
    // nullopt when missing.
    std::optional<std::string> Boot(const std::string &name);
    std::optional<std::string> Factory(const std::string &name);
    std::optional<std::string> System(const std::string &name);
    std::optional<std::string> Volume(const std::string &name);

    // "" when the boot partition holds its manifest's files, else what is wrong.
    std::string BootCheck();

    // "" when the boot partition holds exactly the installed images and
    // their manifest again, else the first difference.
    std::string BootHoldsOld();

  private:
    ApplianceSpec spec_;
    std::unique_ptr<sandbox::Appliance> app_;
    Installed installed_;
};

} // namespace patch_fixture
