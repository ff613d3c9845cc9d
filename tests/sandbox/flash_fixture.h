// A fake appliance for the boot images: the boot partition (/dev/vemoboot2)
// and the factory partition (/dev/vemoboot1) as ext2 loop images holding
// real image files and their manifests, a patch folder with new images and
// the patch's manifest, and a checksum tool that can be told to lie. The
// run's progress records are RunResult::ProgressRecords.
//
// Manifests are made here, independently of the program: the CRC-32 of
// zlib, the size, the name, the size plus a sample position and the sum of
// the four bytes there.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "sandbox.h"

namespace flash_fixture {

// Files in manifest order: name, content.
using Files = std::vector<std::pair<std::string, std::string>>;

// `n` reproducible random bytes.
std::string RandomBytes(size_t n, unsigned seed);

// The manifest line of one file, and the manifest of files in their order.
std::string ManifestLine(const std::string &name, const std::string &content);
std::string Manifest(const Files &files);

// The images of the installed system and of the patch.
Files OldImages();
Files NewImages();

// The content of the named file; "" when it is not among `files`.
std::string Find(const Files &files, const std::string &name);

// The boot partition holding `images`, their manifest and `extra` files
// (not in the manifest).
void AddBootPartition(sandbox::Appliance &app, const Files &images, const Files &extra = {},
                      unsigned sizeMiB = 16);

// The factory partition with the installed boot loader of version `grubVersion`.
void AddFactoryPartition(sandbox::Appliance &app, const std::string &grubVersion,
                         const std::string &loader = RandomBytes(64 << 10, 21));

// Kernel settings the boot lock and the loader rule read.
void SetBootKernel(sandbox::Appliance &app, const std::string &hwVersion = "VX1621+-j\n");

// Writes `files` into the patch folder and the patch's manifest, which
// lists them and `manifestOnly` (lines of files the patch does not carry).
void WritePatch(sandbox::Appliance &app, const Files &files, const Files &manifestOnly = {});

// Makes "/usr/bin/cksum" answer a wrong CRC for `path` on its next `times`
// calls for that path (each verification asks once per listed file).
void CksumLie(sandbox::Appliance &app, const std::string &path, int times);

} // namespace flash_fixture
