#include <gtest/gtest.h>

#include <string>

#include "tests/support/isolation.h"
#include "updater/updater_kpl.h"

namespace {

using vemotest::TempRoot;

struct CompatibleCase {
    const char *name;
    const char *build;
    const char *smallfix;
    const char *overrideFile; // nullptr: none
    int answer;
};

TEST(KplCheckCompatible, InstalledVersionAgainstTheCompatibleRecord)
{
    const CompatibleCase cases[] = {
        {"at the record", "23527", "0", nullptr, 0},
        {"below the record", "23526", "0", nullptr, 2},
        {"above the record", "23528", nullptr, nullptr, 0},
        {"override record", "23600", "1", "vernum_compatible=\"23600\"\ncritnum_compatible=\"2\"\n",
         2},
        {"override with empty critnum ignored", "23600", "0",
         "vernum_compatible=\"24000\"\ncritnum_compatible=\"\"\n", 0},
        {"no build number", nullptr, "0", nullptr, 1},
    };
    for (const CompatibleCase &c : cases) {
        TempRoot root;
        std::string version;
        if (c.build) {
            version += std::string("buildnumber=\"") + c.build + "\"\n";
        }
        if (c.smallfix) {
            version += std::string("smallfixnumber=\"") + c.smallfix + "\"\n";
        }
        root.Write("/etc.defaults/VERSION", version);
        root.Mkdir("/tmp");
        if (c.overrideFile) {
            root.Write("/tmp/kpl.compatibility.record.overwrite.qc", c.overrideFile);
        }
        EXPECT_EQ(root.Run([] { return VEMOKplCheckCompatible(); }), c.answer) << c.name;
    }
}

TEST(KplChecks, MissingToolsAndMarkers)
{
    TempRoot root;
    root.Write("/etc.defaults/VERSION", "buildnumber=\"23000\"\n");
    root.Mkdir("/tmp");
    // Incompatible and no controller tool: both checks fail, the preparation
    // finds no program, the rollback has no tool.
    EXPECT_EQ(root.Run([] { return VEMOKplHardCheck() == -1 && VEMOKplSoftCheck() == -1 ? 0 : 1; }),
              0);
    EXPECT_EQ(root.Run([] { return VEMOKplUpgradePrepare(); }), 4);
    EXPECT_EQ(root.Run([] { return VEMOKplUpgradePrepareRollback() == -1 ? 0 : 1; }), 0);
    // Already in an incompatible upgrade: the checks pass, the preparation
    // answers 1.
    root.Write("/usr/vemo/etc/kpl/incompatible.upgrading", "");
    EXPECT_EQ(root.Run([] { return VEMOKplHardCheck() == 0 && VEMOKplSoftCheck() == 0 ? 0 : 1; }),
              0);
    EXPECT_EQ(root.Run([] { return VEMOKplUpgradePrepare(); }), 1);
    // The controller is not running: the rollback hook has nothing to do.
    EXPECT_EQ(root.Run([] { return UPDTHookKplRollback(); }), 0);
    root.Write("/usr/vemo/etc/kpl/kplinfo.conf", "runkpl=\"YES\"\n");
    EXPECT_EQ(root.Run([] { return VEMOKplIsRunning(); }), 1);
    EXPECT_EQ(root.Run([] { return UPDTHookKplRollback() == -1 ? 0 : 1; }), 0);
}

} // namespace
