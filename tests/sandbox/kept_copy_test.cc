// Whole runs around the copies that a run keeps on the upgrade volume
// ("vemob@ckup/vemoboot1") of the factory partition's files it takes off
// for room: no run leaves a file missing from its partition without its
// copy, a failed write puts the copy back, and the next run mends what a
// stopped one left before it writes anything else.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <iterator>
#include <string>
#include <vector>

#include "fixture/patch_fixture.h"
#include "fixture/sandbox_test.h"
#include "fixture/trigger_fixture.h"
#include "sandbox.h"

using patch_fixture::ApplianceSpec;
using patch_fixture::Patch;
using patch_fixture::UpgradeAppliance;
using sandbox::RunResult;
using trigger_fixture::AddTriggers;
using trigger_fixture::Fault;
using trigger_fixture::Quick;
using trigger_fixture::RemoveTriggers;
using trigger_fixture::RunThenReboot;

namespace {

class KeptCopy : public sandbox::SandboxTest {};

const char kFactoryDev[] = "/dev/vemoboot1";
const char kLoader[] = "EFI/boot/VemoBootLoader.efi";
const char kAside[] = "/volume1/vemob@ckup/vemoboot1/";

std::vector<std::string> Args(bool group)
{
    return group ? std::vector<std::string>{"-g"} : std::vector<std::string>{};
}

// A file of the patch replaced, its manifest made again.
void PatchFileReplace(sandbox::Appliance &app, Patch *pPatch, const std::string &name,
                      const std::string &content)
{
    patch_fixture::PatchFilesReplace(app, pPatch, {{name, content}});
}

// The patch's loader replaced by one of `kib` KiB.
void LoaderResize(sandbox::Appliance &app, Patch *pPatch, size_t kib)
{
    PatchFileReplace(app, pPatch, "VemoBootLoader.efi", patch_fixture::RandomBytes(kib << 10, 43));
}

// The names of the factory partition that a run must not leave behind.
std::string Leftovers(UpgradeAppliance &a, const std::vector<std::string> &names)
{
    std::string found;
    for (const std::string &name : names) {
        for (const char *suffix : {".new", ".old"}) {
            if (a.Factory(name + suffix)) {
                found += " " + name + suffix;
            }
        }
    }
    return found;
}

// A run stopped after the old loader went aside and before the new one was
// whole: the factory partition holds no loader, its copy is aside. Each
// mode, with a patch whose loader is not newer and with one whose loader
// is, ends 0 with a whole loader and the copy gone.
TEST_F(KeptCopy, StopInTheNoLoaderWindowIsMendedByEveryRun)
{
    struct Row {
        const char *name;
        bool group;
        int grubVersion; // the installed loader's is 3
    };
    const Row rows[] = {
        {"upgrade, same loader", false, 3},
        {"upgrade, newer loader", false, 4},
        {"group update, same loader", true, 3},
        {"group update, newer loader", true, 4},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        UpgradeAppliance a;
        sandbox::Appliance &app = a.App();
        patch_fixture::PatchSpec spec;
        spec.grubVersion = row.grubVersion;
        Patch patch = patch_fixture::BuildPatch(app, spec);
        const std::string dir = app.MountDisk(kFactoryDev);
        ASSERT_EQ(0, unlink((dir + "/" + kLoader).c_str()));
        app.UnmountDisk(kFactoryDev);
        app.WriteFile(std::string(kAside) + kLoader, a.Old().loader);

        RunResult r = app.Run(Args(row.group), Quick());
        EXPECT_EQ(0, r.status) << r.LogText();
        EXPECT_TRUE(r.Logged("/tmp/bootmnt/EFI/boot/VemoBootLoader.efi restored from "
                             "/volume1/vemob@ckup/vemoboot1/EFI/boot/VemoBootLoader.efi"))
            << r.LogText();
        const std::string &loader = row.grubVersion > 3 ? patch.loader : a.Old().loader;
        EXPECT_TRUE(a.Factory(kLoader) == loader) << r.LogText();
        EXPECT_EQ("", a.DiskCheck(kFactoryDev, "EFI/boot"));
        EXPECT_FALSE(app.Exists(std::string(kAside) + kLoader)) << r.LogText();
    }
}

// The factory partition of 1 MiB filled so that the new loader (9 blocks
// larger) fits only in the old one's place, on a disk that fails or drops
// every write from the new loader's copy on: the run fails with the old
// loader whole on the partition or its copy whole aside, and the next run
// on the healed disk ends 0 with the new loader and no copy.
TEST_F(KeptCopy, FailedLoaderWriteLeavesTheOldLoaderOrItsCopy)
{
    struct Row {
        bool group;
        const char *mode;
    };
    const Row rows[] = {{false, "eio"}, {false, "drop"}, {true, "eio"}, {true, "drop"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.group ? "-g " : "upgrade ") + row.mode);
        ApplianceSpec spec;
        spec.factoryMiB = 1;
        spec.faultyDisks = true;
        UpgradeAppliance a(spec);
        sandbox::Appliance &app = a.App();
        Patch patch = patch_fixture::BuildPatch(app);
        LoaderResize(app, &patch, 69);
        ASSERT_EQ("", patch_fixture::PartitionFill(app, kFactoryDev, 30));
        AddTriggers(
            app, {{"cp", "*\"/EFI/boot/VemoBootLoader.efi.new \"*", Fault("vemoboot1", row.mode)}});
        RunResult r = RunThenReboot(app, Args(row.group));
        EXPECT_NE(0, r.status) << r.LogText();
        const bool whole = a.Factory(kLoader) == a.Old().loader;
        const bool aside =
            a.Volume(std::string("vemob@ckup/vemoboot1/") + kLoader) == a.Old().loader;
        EXPECT_TRUE(whole || aside) << r.LogText();

        RemoveTriggers(app, "cp");
        RunResult again = RunThenReboot(app, Args(row.group));
        EXPECT_EQ(0, again.status) << again.LogText();
        EXPECT_TRUE(a.Factory(kLoader) == patch.loader) << again.LogText();
        EXPECT_EQ("", a.DiskCheck(kFactoryDev, "EFI/boot"));
        EXPECT_FALSE(app.Exists(std::string(kAside) + kLoader)) << again.LogText();
    }
}

// A group update whose loader fits beside its old version, but whose
// images then fit only in the old ones' place: the plan counts the loader
// first, as the step writes it, and the step keeps no old version beside
// it. 56 and 70 blocks free leave 27 and 41 to spare.
TEST_F(KeptCopy, GroupUpdateWritesTheWholeSetItPlanned)
{
    for (long long cFree : {56LL, 70LL}) {
        SCOPED_TRACE(cFree);
        ApplianceSpec spec;
        spec.factoryMiB = 1;
        UpgradeAppliance a(spec);
        sandbox::Appliance &app = a.App();
        patch_fixture::PatchSpec patchSpec;
        patchSpec.extra = patch_fixture::GroupFactoryPatchFiles();
        std::vector<std::string> names = {kLoader, "EFI/boot/checksum.vemo", "GRUB_VER"};
        for (const auto &[name, content] : patch_fixture::GroupFactoryOldAdd(app)) {
            names.push_back(name);
        }
        Patch patch = patch_fixture::BuildPatch(app, patchSpec);
        LoaderResize(app, &patch, 69);
        ASSERT_EQ("", patch_fixture::PartitionFill(app, kFactoryDev, cFree));

        RunResult r = app.Run({"-g"}, Quick());
        EXPECT_EQ(0, r.status) << r.LogText();
        EXPECT_TRUE(a.Factory(kLoader) == patch.loader) << r.LogText();
        for (const auto &[name, content] : patch_fixture::GroupFactoryNew(patch)) {
            EXPECT_TRUE(a.Factory(name) == content) << name << "\n" << r.LogText();
        }
        EXPECT_EQ("", Leftovers(a, names)) << r.LogText();
        EXPECT_FALSE(app.Exists("/volume1/vemob@ckup")) << r.LogText();
    }
}

// A group update keeps no backup: on a boot partition of 1 MiB where the
// new rd.gz fits only in the old one's place, the old one is kept aside on
// the volume before it goes. Every write from the new rd.gz's copy on
// fails: the run fails with the old rd.gz whole on the partition or its
// copy whole aside, and the next group update ends 0 with the new set.
TEST_F(KeptCopy, GroupUpdateKeepsTheBootImageItRemoves)
{
    ApplianceSpec spec;
    spec.bootMiB = 1;
    spec.faultyDisks = true;
    UpgradeAppliance a(spec);
    sandbox::Appliance &app = a.App();
    Patch patch = patch_fixture::BuildPatch(app);
    PatchFileReplace(app, &patch, "zImage", patch_fixture::RandomBytes(310 << 10, 41));
    PatchFileReplace(app, &patch, "rd.gz", patch_fixture::RandomBytes(520 << 10, 42));
    AddTriggers(app,
                {{"cp", "*\" -f rd.gz /tmp/bootmnt/rd.gz.new \"*", Fault("vemoboot2", "eio")}});
    RunResult r = RunThenReboot(app, {"-g"});
    EXPECT_NE(0, r.status) << r.LogText();
    EXPECT_TRUE(r.Logged("/tmp/bootmnt/rd.gz is kept as /volume1/vemob@ckup/vemoboot2/rd.gz"))
        << r.LogText();
    const std::string old = patch_fixture::Find(a.Old().bootImages, "rd.gz");
    EXPECT_TRUE(a.Boot("rd.gz") == old || a.Volume("vemob@ckup/vemoboot2/rd.gz") == old)
        << r.LogText();

    RemoveTriggers(app, "cp");
    RunResult again = RunThenReboot(app, {"-g"});
    EXPECT_EQ(0, again.status) << again.LogText();
    EXPECT_TRUE(patch_fixture::NewBoot(a, patch)) << a.BootCheck() << "\n" << again.LogText();
    EXPECT_FALSE(app.Exists("/volume1/vemob@ckup/vemoboot2/rd.gz")) << again.LogText();
}

} // namespace
