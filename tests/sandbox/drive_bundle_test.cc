// The maker's own drives among the disks and the bundle models'
// configuration from the drive attribute database, in the sandbox.
#include <string>

#include "fixture/disk_fixture.h"

using disk_fixture::Answer;

namespace {

const char kDb[] = "/var/lib/drive_attribute/drive_attribute.db";

// A bundle model's object; `attrs` is the inside of "bundle_smart_attrs".
std::string Model(const std::string &name, const std::string &attrs, int isBundle = 1)
{
    return "\"" + name + "\": {\"is_bundle\": " + std::to_string(isBundle) +
           ", \"bundle_reserve_1\": 7, \"bad_block_cnt_thr\": 20, \"bundle_smart_attrs\": {" +
           attrs + "}}";
}

const std::string kAttrs = R"("avg_erase_count": {"id": 173, "mask": "FFFF", "shift": 0},
  "power_on_hour": {"id": 9, "mask": "0xFFFFFFFF", "shift": 0},
  "later_bad_block_count": {"id": 5, "mask": "FFFF0000", "shift": 16})";

class DriveBundle : public disk_fixture::AllKindsAppliance {
  protected:
    void Cache(const std::string &disk, const std::string &attr, const std::string &value)
    {
        app->WriteFile("/run/vemostorage/disks/" + disk + "/" + attr, value);
    }
};

TEST_F(DriveBundle, OwnDrivesWithoutSysd)
{
    Answer none = Probe({"bundle-drives"});
    EXPECT_EQ(none["rc"], "0");
    EXPECT_EQ(none["list"], "null");
    for (const char *disk : {"sdb", "sdra", "sysd0", "sdu"}) {
        Cache(disk, "vendor", "Vemora\n");
    }
    Answer own = Probe({"bundle-drives"});
    EXPECT_EQ(own["rc"], "2");
    EXPECT_EQ(own["disk0"].substr(0, 4), "sdb|");
    EXPECT_EQ(own["disk1"].substr(0, 5), "sdra|");
    EXPECT_EQ(own["count"], "2");
}

TEST_F(DriveBundle, ModelConfiguration)
{
    app->WriteFile(kDb, "{" + Model("HAT3310-8T", kAttrs) + ", " + Model("HAT3300-4T", kAttrs, 0) +
                            ", " + Model("HAT3310-16T", R"("avg_erase_count": {"id": 1, "mask": "F",
                              "shift": 0}, "later_bad_block_count": {"id": 5, "mask": "F",
                              "shift": 0})") +
                            ", " + Model("HAT3310-2T", R"("avg_erase_count": {"id": 1, "mask": 5,
                              "shift": 0}, "power_on_hour": {"id": 9, "mask": "F", "shift": 0},
                              "later_bad_block_count": {"id": 5, "mask": "F", "shift": 0})") +
                            "}");
    struct Case {
        const char *model;
        const char *rc;
        const char *attrs;
    };
    const Case cases[] = {
        {" HAT3310-8T \n", "0", "2:5:16:0xffff0000,0:9:0:0xffffffff,1:173:0:0xffff"},
        {"HAT3300-4T", "1", "(missing)"},
        {"HAT3310-16T", "-1", "(missing)"}, // no "power_on_hour"
        {"HAT3310-2T", "-1", "(missing)"},  // a mask that is no string
        {"ST4000VN", "2", "(missing)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        Cache("sda", "model", c.model);
        Answer a = Probe({"bundle-conf", "/dev/sda"});
        EXPECT_EQ(a["rc"], c.rc);
        EXPECT_EQ(a["attrs"], c.attrs);
        if (std::string(c.rc) == "0") {
            EXPECT_EQ(a["reserve"], "7");
            EXPECT_EQ(a["threshold"], "20");
        }
    }
    // The first load made the copy in /tmp; later loads read only the copy.
    EXPECT_EQ(
        Shell("test -f /tmp/drive_attribute.db && test ! -e /tmp/drive_attribute.db.tmp").status,
        0);
    app->WriteFile(kDb, "{" + Model("HAT3300-4T", kAttrs) + "}");
    Cache("sda", "model", "HAT3310-8T");
    EXPECT_EQ(Probe({"bundle-conf", "/dev/sda"})["rc"], "0");
    // A copy planted by another user is not read, and is replaced.
    Shell("chown 1000 /tmp/drive_attribute.db");
    EXPECT_EQ(Probe({"bundle-conf", "/dev/sda"})["rc"], "2");
    EXPECT_EQ(Shell("test $(stat -c %u /tmp/drive_attribute.db) -eq 0").status, 0);
    Cache("sda", "model", "HAT3300-4T");
    EXPECT_EQ(Probe({"bundle-conf", "/dev/sda"})["rc"], "0");
    // Neither database: an error, not "not listed".
    Shell("rm -f /tmp/drive_attribute.db " + std::string(kDb));
    EXPECT_EQ(Probe({"bundle-conf", "/dev/sda"})["rc"], "-1");
    EXPECT_EQ(Probe({"bundle-conf", "/dev/sda"})["err"], "0x0700");
}

TEST_F(DriveBundle, BundleSsdFromTheCache)
{
    Cache("sda", "is_bundle_ssd", "0\n");
    Cache("sdb", "is_bundle_ssd", "1\n");
    EXPECT_EQ(Probe({"bundle-ssd", "/dev/sda"})["rc"], "0");
    EXPECT_EQ(Probe({"bundle-ssd", "/dev/sdb"})["rc"], "1");
    // sdb rotates (rotational "0" is sdb's in the fixture: it is the SSD).
    Answer ssds = Probe({"bundle-ssds"});
    EXPECT_EQ(ssds["rc"], "1");
    EXPECT_EQ(ssds["disk0"].substr(0, 4), "sdb|");
}

} // namespace
