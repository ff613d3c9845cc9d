// Whole runs on a boot partition with little room: each image written over
// its old version must fit where a copy over it fits, the rollback puts the
// whole old set back, and a copy that fails for room says so in the update
// log.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "fixture/patch_fixture.h"
#include "fixture/sandbox_test.h"
#include "fixture/trigger_fixture.h"
#include "sandbox.h"

using patch_fixture::ApplianceSpec;
using patch_fixture::NewBoot;
using patch_fixture::Patch;
using patch_fixture::UpgradeAppliance;
using sandbox::RunResult;
using trigger_fixture::AddTriggers;
using trigger_fixture::Quick;

namespace {

class BootRoom : public sandbox::SandboxTest {};

// The patch's zImage and rd.gz replaced by images of the given sizes (KiB),
// its manifest made again.
void ImagesResize(sandbox::Appliance &app, Patch *pPatch, size_t cbZImage, size_t cbRd)
{
    const std::pair<const char *, std::string> rgImages[] = {
        {"zImage", patch_fixture::RandomBytes(cbZImage << 10, 41)},
        {"rd.gz", patch_fixture::RandomBytes(cbRd << 10, 42)},
    };
    for (const auto &[name, content] : rgImages) {
        for (patch_fixture::Files *pFiles : {&pPatch->images, &pPatch->files}) {
            for (auto &[n, c] : *pFiles) {
                if (n == name) {
                    c = content;
                }
            }
        }
        app.WriteFile(app.PatchDir() + "/" + name, content);
    }
    pPatch->manifest = patch_fixture::Manifest(pPatch->files);
    app.WriteFile(app.PatchDir() + "/checksum.vemo", pPatch->manifest);
}

// 1 MiB of ext2 holds the old images (300 KiB zImage, 500 KiB rd.gz) with
// some 150 KiB free: new ones fit copied over them, but a new rd.gz does
// not fit beside the old one. With a zImage that shrinks and an rd.gz that
// grows as much, the old zImage fits back only after the old rd.gz.
TEST_F(BootRoom, TightPartitionUpgradesAndRollsBackWhole)
{
    struct Row {
        const char *name;
        size_t zImageKiB, rdKiB; // the patch's images
        bool biosFails;
        int code;
        bool zImageLater; // the restore writes zImage after rd.gz
    };
    const Row rows[] = {
        {"the upgrade", 310, 520, false, 0, false},
        {"the upgrade whose BIOS step fails", 310, 520, true, 21, false},
        {"zImage shrinks, rd.gz grows: the upgrade", 100, 690, false, 0, false},
        {"zImage shrinks, rd.gz grows: the BIOS step fails", 100, 690, true, 21, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ApplianceSpec spec;
        spec.bootMiB = 1;
        UpgradeAppliance a(spec);
        sandbox::Appliance &app = a.App();
        Patch patch = patch_fixture::BuildPatch(app);
        ImagesResize(app, &patch, row.zImageKiB, row.rdKiB);
        if (row.biosFails) {
            app.WriteFile(app.PatchDir() + "/bios.ROM", "rom\n");
        }
        RunResult r = app.Run({}, Quick());
        EXPECT_EQ(row.code, r.status) << r.LogText();
        EXPECT_TRUE(r.Logged("no room for /tmp/bootmnt/rd.gz.new beside /tmp/bootmnt/rd.gz: "
                             "/tmp/bootmnt/rd.gz is removed first"))
            << r.LogText();
        EXPECT_EQ(row.zImageLater, r.Logged("Restoring [zImage] after the others")) << r.LogText();
        if (row.biosFails) {
            EXPECT_EQ("", a.BootHoldsOld()) << r.LogText();
        } else {
            EXPECT_TRUE(NewBoot(a, patch)) << a.BootCheck() << "\n" << r.LogText();
        }
    }
}

// The partition fills up while rd.gz is copied (a file of another writer
// takes the room, and is gone after the copy): the install fails, cp's
// words reach the update log, and the restore puts the old set back.
TEST_F(BootRoom, CopyThatFailsForRoomIsInTheUpdateLog)
{
    UpgradeAppliance a;
    sandbox::Appliance &app = a.App();
    Patch patch = patch_fixture::BuildPatch(app);
    AddTriggers(app, {{"cp", "*\" -f rd.gz /tmp/bootmnt/\"*",
                       "head -c 33554432 /dev/zero > /tmp/bootmnt/filler 2>/dev/null || :"},
                      {"after:cp", "*\" -f rd.gz /tmp/bootmnt/\"*", "rm -f /tmp/bootmnt/filler"}});
    RunResult r = app.Run({}, Quick());
    EXPECT_EQ(16, r.status) << r.LogText();
    const std::string log = app.ReadFile("/var/log/vemoupdate.log");
    EXPECT_NE(std::string::npos, log.find("rd.gz.new': No space left on device")) << log;
    EXPECT_EQ("", a.BootHoldsOld()) << r.LogText();
}

} // namespace
