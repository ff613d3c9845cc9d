// The compatibility database: the interval of a build, and whole lookups of
// a fake disk (sysfs, IDENTIFY reply) in a fake root with the database in
// "/var/lib/disk-compatibility".
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <string>

#include "disk/vemo_disk_db.h"
#include "smartctl/smart_fixture.h"
#include "tests/support/host_needs.h"

using smarttest::Appliance;
using smarttest::DiskCall;
using smarttest::DiskReply;
using smarttest::FakeDisk;
using smarttest::InAppliance;

namespace {

// Two boundaries cut the builds into three intervals, listed from lowest to highest: below
// 42218.0, from there up to 64216.0, and from 64216.0 on.
const char kBoundaries[] = R"({"vxr_ver": ["42218.0", "64216.0"],
  "compatibility_interval": [{"compatibility": "not_support"},
    {"compatibility": "support"}, {"compatibility": "unverified"}]})";

// Parses the text, asks for the interval and releases the parsed object again. The code is a plain
// int, so it stays valid after the release. A parse failure is reported but does not stop the
// function; the null object then makes the lookup answer -1.
int Interval(const std::string &firmware, const char *szVersion, int *pCode)
{
    json_object *p = json_tokener_parse(firmware.c_str());
    EXPECT_NE(p, nullptr) << firmware;
    const int rc = VEMODiskCompatibilityIntervalGet(p, szVersion, pCode);
    json_object_put(p);
    return rc;
}

// The codes are 1 for support, 2 for unverified, 3 for not_support and 0 for no answer. There must
// be one interval more than there are boundaries; otherwise the call fails and leaves the code
// alone. For 42218.0 the first boundary is reached and the second is not, so the middle interval
// gives 1.
TEST(DiskCompatibilityInterval, BoundaryBelongsToTheIntervalAbove)
{
    struct Case {
        const char *firmware;
        const char *version;
        int rc, code;
    };
    const std::string bounds = kBoundaries;
    const Case cases[] = {
        {kBoundaries, "1.0", 0, 3},
        {kBoundaries, "42217.99", 0, 3},
        {kBoundaries, "42218.0", 0, 1},
        {kBoundaries, "64215.9", 0, 1},
        {kBoundaries, "64216.0", 0, 2},
        {kBoundaries, "70000.0", 0, 2},
        // Two nano digits are a fraction: .10 ranks below .9.
        {R"({"vxr_ver": ["42218.9"], "compatibility_interval": [{"compatibility": "not_support"},
            {"compatibility": "support"}]})",
         "42218.10", 0, 3},
        {R"({"vxr_ver": ["42218.9"], "compatibility_interval": [{"compatibility": "not_support"},
            {"compatibility": "support"}]})",
         "42218.9", 0, 1},
        // No boundaries: exactly one interval.
        {R"({"compatibility_interval": [{"compatibility": "support"}]})", "1.0", 0, 1},
        {R"({"compatibility_interval": [{"compatibility": "support"}, {"compatibility": "x"}]})",
         "1.0", -1, -7},
        {R"({"vxr_ver": ["1.0"], "compatibility_interval": [{"compatibility": "support"}]})", "1.0",
         -1, -7},
        {R"({"firm_bin": "x"})", "1.0", -1, -7},
        {R"({"vxr_ver": [], "compatibility_interval": []})", "1.0", -1, -7},
        // Another word is "unverified"; a missing or mistyped one no answer.
        {R"({"compatibility_interval": [{"compatibility": "maybe"}]})", "1.0", 0, 2},
        {R"({"compatibility_interval": [{"other": "support"}]})", "1.0", 0, 0},
        {R"({"compatibility_interval": ["support"]})", "1.0", 0, 0},
        {R"({"compatibility_interval": [{"compatibility": null}]})", "1.0", 0, 0},
        {R"({"compatibility_interval": [{"compatibility": 1}]})", "1.0", 0, 0},
        // An unreadable boundary is passed over.
        {R"({"vxr_ver": ["x", "5.0"], "compatibility_interval": [{"compatibility": "support"},
            {"compatibility": "unverified"}, {"compatibility": "not_support"}]})",
         "1.0", 0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.firmware) + " at " + c.version);
        // Reset for each case, since -7 is also the expected value where the call fails and must
        // not write a code.
        int code = -7;
        EXPECT_EQ(Interval(c.firmware, c.version, &code), c.rc);
        EXPECT_EQ(code, c.code);
    }
    int code = -7;
    EXPECT_EQ(VEMODiskCompatibilityIntervalGet(nullptr, "1.0", &code), -1);
}

// The fixture's database: members in this order.
const char kDatabase[] = R"({"disk_compatbility_info": {
  "^WD40EF.+": {"default": {"compatibility_interval": [{"compatibility": "not_support"}]}},
  "AB[": {"default": {"compatibility_interval": [{"compatibility": "not_support"}]}},
  "WD40EF.+": {
    "82.00A82": {"vxr_ver": ["42218.0", "64216.0"],
      "compatibility_interval": [{"compatibility": "not_support"},
        {"compatibility": "support"}, {"compatibility": "unverified"}],
      "fw_buildnumber": 7, "firm_bin": "wd-82.bin"},
    "default": {"compatibility_interval": [{"compatibility": "unverified"}]}},
  "HAT5300-8T": {"SC60": {"compatibility_interval": [{"compatibility": "support"}],
      "fw_buildnumber": 3, "firm_bin": "hat-sc60.bin"},
    "SC61": {"compatibility_interval": [{"compatibility": "support"}],
      "fw_buildnumber": 3, "firm_bin": "hat-sc61.bin"}},
  "WDC WD40EFRX": {"default": {"compatibility_interval": [{"compatibility": "support"}]}}
}})";

// The last setting switches the check on; offConf below lacks it. The model name appears in lower
// case in the file name of kDbPath, so the two must change together.
const char kConf[] = "usbportcfg=\"0x10000\"\ninternalportcfg=\"0xff\"\n"
                     "upnpmodelname=\"MODEL1\"\nsupport_disk_compatibility=\"yes\"\n";
const char kDbPath[] = "/var/lib/disk-compatibility/model1_host_v7.db";

// Makes the reply function of a disk with this firmware revision. The block is captured by value,
// because the function is called long after this one has returned.
std::function<DiskReply(const DiskCall &)> Identify(const std::string &firmware)
{
    const std::string block = smarttest::IdentifyBlock({.firmware = firmware});
    return [=](const DiskCall &c) {
        DiskReply r;
        // Requests other than IDENTIFY get an empty default reply.
        if (c.request == 0x031F && !c.nullArg && c.sent[0] == '\xEC') {
            r.data = block;
        }
        return r;
    };
}

// Codes 1 to 3 are those of the interval. Code 4 means that the check is switched off, code 5
// replaces 3 for a drive of the own vendor, and 0 means no answer, as with a missing or unusable
// database. A model that no key matches is 2, but a listed model with neither the revision nor a
// "default" is 0.
TEST(DiskCompatibility, CodesOverTheFixture)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    struct Case {
        const char *what;
        const char *model, *firmware, *vendor;
        // A nonzero `force` goes past the switched-off setting: the same disk without a database
        // then gives 0 instead of 4.
        int build, nano, force;
        const char *conf;
        const char *database; // nullptr: none
        int code;
    };
    // Kept in a named string because the cases store only its c_str(), which has to stay valid
    // until the loop is done.
    const std::string offConf = "usbportcfg=\"0x10000\"\ninternalportcfg=\"0xff\"\n"
                                "upnpmodelname=\"MODEL1\"\n";
    const Case cases[] = {
        {"check off without a file", "WDC WD40EFAX", "82.00A82", "ATA", 1, 0, 0, offConf.c_str(),
         nullptr, 4},
        {"check off, forced, no file", "WDC WD40EFAX", "82.00A82", "ATA", 1, 0, 1, offConf.c_str(),
         nullptr, 0},
        {"below the first boundary", "WDC WD40EFAX", "82.00A82", "ATA", 1, 0, 0, kConf, kDatabase,
         3},
        {"below, an own drive", "WDC WD40EFAX", "82.00A82", "Vemora", 1, 0, 0, kConf, kDatabase, 5},
        {"at the first boundary", "WDC WD40EFAX", "82.00A82", "ATA", 42218, 0, 0, kConf, kDatabase,
         1},
        {"above the last", "WDC WD40EFAX", "82.00A82", "ATA", 70000, 0, 0, kConf, kDatabase, 2},
        {"revision not listed: default", "WDC WD40EFAX", "81.00", "ATA", 1, 0, 0, kConf, kDatabase,
         2},
        {"exact member wins over a pattern", "WDC WD40EFRX", "82.00A82", "ATA", 1, 0, 0, kConf,
         kDatabase, 1},
        {"no default firmware", "HAT5300-8T", "SC99", "ATA", 1, 0, 0, kConf, kDatabase, 0},
        {"listed revision", "HAT5300-8T", "SC61", "ATA", 1, 0, 0, kConf, kDatabase, 1},
        {"model not listed", "ST4000VN", "SC60", "ATA", 1, 0, 0, kConf, kDatabase, 2},
        {"not an object", "WDC WD40EFAX", "82.00A82", "ATA", 1, 0, 0, kConf, "[1, 2]", 0},
        {"not JSON", "WDC WD40EFAX", "82.00A82", "ATA", 1, 0, 0, kConf, "{\"disk", 0},
        {"no info member", "WDC WD40EFAX", "82.00A82", "ATA", 1, 0, 0, kConf, "{\"x\": {}}", 0},
        {"info of a wrong type", "WDC WD40EFAX", "82.00A82", "ATA", 1, 0, 0, kConf,
         "{\"disk_compatbility_info\": 5}", 0},
        {"firmware member of a wrong type", "WDC WD40EFAX", "82.00A82", "ATA", 1, 0, 0, kConf,
         "{\"disk_compatbility_info\": {\"WDC WD40EFAX\": {\"default\": \"support\"}}}", 0},
        {"no database", "WDC WD40EFAX", "82.00A82", "ATA", 1, 0, 0, kConf, nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        InAppliance([&] {
            Appliance a;
            a.Setup(c.conf);
            a.AddDisk({.model = std::string(c.model) + "\n"});
            // The vendor is supplied separately from the IDENTIFY reply, which carries only the
            // firmware here. It decides between 3 and 5 for a build below the first boundary.
            a.Cache("sda", "vendor", c.vendor);
            if (c.database) {
                Appliance::Write(kDbPath, c.database);
            }
            FakeDisk disk;
            disk.Install();
            disk.answer = Identify(c.firmware);
            EXPECT_EQ(VEMODiskCompatibilityGet("/dev/sda", c.build, c.nano, c.force), c.code)
                << a.dev.Log();
        });
    }
}

TEST(DiskCompatibility, InstalledBuildAndNewestFirmware)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InAppliance([] {
        Appliance a;
        a.Setup(kConf);
        a.AddDisk({.model = "WDC WD40EFAX\n"});
        Appliance::Write(kDbPath, kDatabase);
        FakeDisk disk;
        disk.Install();
        disk.answer = Identify("82.00A82");
        // VERSION does not exist yet, so there is no build to look up: the answer is 0 and the
        // reason goes to the log. This has to run before the file is written below.
        EXPECT_EQ(VEMODiskCompatibilityCurrentGet("/dev/sda", 0), 0);
        EXPECT_NE(a.dev.Log().find("Fail to get vxr version from /etc.defaults/VERSION"),
                  std::string::npos);
        // An unreadable nano counts as 0 and does not spoil the build. That gives 42218.0, exactly
        // the first boundary, and so "support" in the check that follows.
        Appliance::Write("/etc.defaults/VERSION", "base=\"42218\"\nnano=\"x\"\n");
        int build = -1, nano = -1;
        EXPECT_EQ(VEMOVxrBuildNanoGet(&build, &nano), 0);
        EXPECT_EQ(build, 42218);
        EXPECT_EQ(nano, 0);
        EXPECT_EQ(VEMODiskCompatibilityCurrentGet("/dev/sda", 0), 1);

        DISK_COMPAT_FIRMWARE fw = {};
        // Works from a model name and a database path alone, without a disk. Of the revisions
        // listed for the model, the one with the highest fw_buildnumber is wanted; "default" names
        // no image.
        EXPECT_EQ(VEMODiskCompatibilityLatestFirmwareGet("WDC WD40EFAX", kDbPath, &fw), 1);
        EXPECT_STREQ(fw.szFirmware, "82.00A82");
        EXPECT_STREQ(fw.szFirmBin, "wd-82.bin");
        EXPECT_EQ(fw.buildNumber, 7);
        // Equal build numbers: the earlier revision.
        EXPECT_EQ(VEMODiskCompatibilityLatestFirmwareGet("HAT5300-8T", kDbPath, &fw), 1);
        EXPECT_STREQ(fw.szFirmware, "SC60");
        EXPECT_STREQ(fw.szFirmBin, "hat-sc60.bin");
        // A readable database with nothing to offer gives 0, whether the model is unknown or has
        // only a "default" entry. A database that cannot be read gives -1.
        EXPECT_EQ(VEMODiskCompatibilityLatestFirmwareGet("ST4000VN", kDbPath, &fw), 0);
        EXPECT_EQ(VEMODiskCompatibilityLatestFirmwareGet("WDC WD40EFRX", kDbPath, &fw), 0);
        EXPECT_EQ(VEMODiskCompatibilityLatestFirmwareGet("ST4000VN", "/var/none", &fw), -1);
        // A "firm_bin" that is no string is no image name.
        Appliance::Write("/var/bins.db", R"({"disk_compatbility_info": {
          "M-NULL": {"F1": {"fw_buildnumber": 1, "firm_bin": null}},
          "M-NUMBER": {"F1": {"fw_buildnumber": 1, "firm_bin": 5}}}})");
        for (const char *model : {"M-NULL", "M-NUMBER"}) {
            EXPECT_EQ(VEMODiskCompatibilityLatestFirmwareGet(model, "/var/bins.db", &fw), -1)
                << model;
            // The name is still the one from the HAT5300-8T lookup: calls that find nothing or
            // fail leave szFirmBin as it was. Callers that reuse the structure must check the
            // return value first.
            EXPECT_STREQ(fw.szFirmBin, "hat-sc60.bin") << model;
        }
    });
}

} // namespace
