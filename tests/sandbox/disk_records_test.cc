// Disk records and the per-disk attribute cache, through the disk layer's
// own interface in the sandbox.
#include <string>

#include "fixture/disk_fixture.h"

using disk_fixture::Answer;
using disk_fixture::DiskAppliance;

namespace {

// Checks the record the disk layer builds for a disk and the small files that cache its
// attributes, again through one probe run per question. Records come from the fake sysfs, so those
// tests edit the table before BuildSysfs; cached attributes are plain files under
// /run/vemostorage/disks, written directly. Texts are printed in brackets so that blanks and empty
// values show. The erase test runs several probes inside one shell script, because they must see
// the same live process.
class DiskRecords : public DiskAppliance {};

TEST_F(DiskRecords, RecordOfAWholeDiskByNameOrPath)
{
    // Blanks and quotes surround the model, and both must be gone from the record, while the blank
    // inside the name stays.
    sandbox::SysfsSet(sysfs, sandbox::SysfsScsiDeviceDir("sdb") + "/model", "  \"WDC WD20\"  \n");
    BuildSysfs();
    for (const char *device : {"sdb", "/dev/sdb", "/dev/sdb3"}) {
        SCOPED_TRACE(device);
        Answer a = Probe({"info", device});
        EXPECT_EQ(a["rc"], "1");
        EXPECT_EQ(a["name"], "sdb");
        EXPECT_EQ(a["devpath"], "/dev/sdb");
        // The sysfs size file counts sectors of 512 bytes whatever the logical block size, here
        // 4096: 1953525168 * 512 = 1000204886016.
        EXPECT_EQ(a["size"], "1000204886016");
        EXPECT_EQ(a["block"], "4096");
        EXPECT_EQ(a["model"], "[WDC WD20]");
        EXPECT_EQ(a["temperature"], "0");
        EXPECT_EQ(a["erasing"], "0");
    }
    EXPECT_EQ(Probe({"info", "sdb"})["path"], "2,1,0,0,-1");
    // The record names the whole disk even when asked for a partition; the partition survives only
    // as the fourth number of the path.
    EXPECT_EQ(Probe({"info", "/dev/sdb3"})["path"], "2,1,0,3,-1");
    EXPECT_EQ(Probe({"info-temp", "sdb"})["rc"], "1");
}

// A bad model costs only that field, whereas a bad size, block size or path costs the whole
// record. The faults are put on different disks, so one tree serves for all the rows.
TEST_F(DiskRecords, RecordFailures)
{
    sandbox::SysfsSet(sysfs, sandbox::SysfsScsiDeviceDir("sda") + "/model", " \t \n");
    sandbox::SysfsSet(sysfs, sandbox::SysfsDiskDir("sdc") + "/size", "none\n");
    sandbox::SysfsRemove(sysfs, sandbox::SysfsDiskDir("sdu") + "/queue/logical_block_size");
    sandbox::SysfsRemove(sysfs, sandbox::SysfsScsiDeviceDir("sdq") + "/model");
    BuildSysfs();

    // A model of blanks only: empty, and the record is still built.
    Answer blank = Probe({"info", "sda"});
    EXPECT_EQ(blank["rc"], "1");
    EXPECT_EQ(blank["model"], "[]");
    EXPECT_TRUE(blank.run.Logged("Failed to trim model sda.")) << blank.run.LogText();
    // No model file: the field stays empty.
    Answer noModel = Probe({"info", "sdq"});
    EXPECT_EQ(noModel["rc"], "1");
    EXPECT_EQ(noModel["model"], "[]");

    struct FailCase {
        const char *device;
        const char *log;
    };
    const FailCase cases[] = {
        {"sdc", "Failed to get size"},
        {"sdu", "Fail to get disk logical block size"},
        {"sdz", "Failed to open /sys/block/sdz/size"},
        {"hda", "Failed to parse disk path hda"},
    };
    for (const FailCase &c : cases) {
        SCOPED_TRACE(c.device);
        Answer a = Probe({"info", c.device});
        EXPECT_EQ(a["rc"], "-1");
        EXPECT_FALSE(a.run.LogContaining(c.log).empty()) << a.run.LogText();
    }
}

// A missing block size normally fails the record. While a live process is registered as erasing
// the disk, the record is built all the same, with a block size of 0 and the erasing flag set.
TEST_F(DiskRecords, SecureEraseOfALiveProcessHidesTheBlockSize)
{
    sandbox::SysfsRemove(sysfs, sandbox::SysfsDiskDir("sdb") + "/queue/logical_block_size");
    BuildSysfs();
    // The eraser lives, then ends and is reaped; a planted registry of
    // another user counts for nothing.
    const std::string script =
        std::string("sleep 60 & pid=$!\n") + "echo \"/dev/sdb=$pid\" > /tmp/diskerasingpid\n" +
        "echo '--alive'\n" + disk_fixture::kProbe + " info /dev/sdb\n" +
        "chown 1000 /tmp/diskerasingpid\n" + "echo '--planted'\n" + disk_fixture::kProbe +
        " erasing /dev/sdb\n" + "chown 0 /tmp/diskerasingpid\n" + "kill $pid; wait $pid\n" +
        "echo '--reaped'\n" + disk_fixture::kProbe + " info /dev/sdb\n";
    sandbox::RunResult r = Shell(script);
    // Cuts out the output between two markers, since the probes repeat keys such as rc and a later
    // one would overwrite an earlier one. The marker line has no "=", so the parser drops it; a
    // marker not found gives an empty map and failing expectations.
    auto part = [&](const std::string &from, const std::string &to) {
        size_t begin = r.out.find(from);
        size_t end = to.empty() ? std::string::npos : r.out.find(to);
        return disk_fixture::ParseAnswer(
            begin == std::string::npos ? "" : r.out.substr(begin, end - begin));
    };
    auto alive = part("--alive", "--planted");
    EXPECT_EQ(alive["rc"], "1") << r.out << r.err;
    EXPECT_EQ(alive["erasing"], "1");
    EXPECT_EQ(alive["block"], "0");
    EXPECT_EQ(part("--planted", "--reaped")["rc"], "0");
    auto reaped = part("--reaped", "");
    EXPECT_EQ(reaped["rc"], "-1");
    EXPECT_TRUE(r.Logged("Fail to get disk logical block size")) << r.LogText();
}

TEST_F(DiskRecords, SsdAndModelTests)
{
    BuildSysfs();
    struct SsdCase {
        const char *device;
        const char *rc;
    };
    // Unlike the record, this test does not turn a partition or a bare name into its disk, so both
    // give -1.
    const SsdCase cases[] = {
        {"/dev/sdb", "1"},   // rotational 0
        {"/dev/sda", "0"},   // rotational 1
        {"/dev/sdb1", "-1"}, // partitions have no queue
        {"sdb", "-1"},       // not a /dev path
    };
    for (const SsdCase &c : cases) {
        SCOPED_TRACE(c.device);
        EXPECT_EQ(Probe({"ssd", c.device})["rc"], c.rc);
    }
    Answer model = Probe({"model", "/dev/sda"});
    EXPECT_EQ(model["rc"], "0");
    EXPECT_EQ(model["model"], "[VEMO HAT5300-4T]");
}

TEST_F(DiskRecords, AttributeCacheReaders)
{
    BuildSysfs();
    app->WriteFile("/run/vemostorage/disks/sda/serial", "WD-1\n");
    app->WriteFile("/run/vemostorage/disks/sda/temperature", "41\n");
    app->WriteFile("/run/vemostorage/disks/sda/bytes", "1099511627776\n");
    app->WriteFile("/run/vemostorage/disks/sdb/temperature", "abc\n");
    app->WriteFile("/run/vemostorage/disks/sda/model", "0123456789\n");

    struct CacheCase {
        std::vector<std::string> args;
        const char *rc;
        const char *value;
        const char *err;
    };
    // A failed read leaves the output at -7 and sets an error: 0x0A00 for text that is no number,
    // 0x0700 for a missing file. The 64-bit row holds 2^40, too large for an int. A string keeps
    // the file's newline, so "[WD-1" has its closing bracket on the next line, which the parser
    // drops; size 4 leaves room for three characters and the terminator.
    const CacheCase cases[] = {
        {{"cache-int", "/dev/sda", "temperature"}, "0", "41", "0x0000"},
        {{"cache-int", "/dev/sdb", "temperature"}, "-1", "-7", "0x0A00"},
        {{"cache-int", "/dev/sdc", "temperature"}, "-1", "-7", "0x0700"},
        {{"cache-ll", "/dev/sda", "bytes"}, "0", "1099511627776", "0x0000"},
        {{"cache-str", "/dev/sda", "serial", "64"}, "0", "[WD-1", "0x0000"},
        {{"cache-str", "/dev/sda", "model", "4"}, "0", "[012]", "0x0000"},
    };
    for (const CacheCase &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
        Answer a = Probe(c.args);
        EXPECT_EQ(a["rc"], c.rc);
        EXPECT_EQ(a["value"], c.value);
        EXPECT_EQ(a["err"], c.err);
        if (c.args[0] == "cache-str") {
            EXPECT_EQ(a["guard"], "X");
        }
    }

    struct AttrCase {
        const char *device;
        const char *attr;
        const char *size;
        const char *rc;
        const char *value;
        const char *log;
    };
    // Attribute 1 reads the serial and 0 the model, cut to four characters by size 5. A missing
    // cache file returns 1 with an empty string, distinct from the -1 for bad arguments. This call
    // needs a /dev path, so plain "sda" is refused.
    const AttrCase attrs[] = {
        {"/dev/sda", "1", "64", "0", "[WD-1", nullptr},
        {"/dev/sda", "0", "5", "0", "[0123]", nullptr},
        {"/dev/sdz", "1", "64", "1", "[]", nullptr},
        {"/dev/sda", "4", "64", "-1", "[]", "Unknown cache file type: 4"},
        {"sda", "1", "64", "-1", "[]", "Failed ot parse device name from sda"},
        {"/dev/sda", "1", "0", "-1", "[]", "Invalid input argument"},
        {"/dev/sda", "1", "-1", "-1", "[]", "Invalid input argument"},
    };
    for (const AttrCase &c : attrs) {
        SCOPED_TRACE(std::string(c.device) + " " + c.attr + " " + c.size);
        Answer a = Probe({"attr", c.device, c.attr, c.size});
        EXPECT_EQ(a["rc"], c.rc);
        EXPECT_EQ(a["value"], c.value);
        // Checked for the sizes 0 and -1 too, where not even a terminator may be written.
        EXPECT_EQ(a["guard"], "X");
        if (c.log) {
            EXPECT_TRUE(a.run.Logged(c.log)) << a.run.LogText();
        }
    }
}

} // namespace
