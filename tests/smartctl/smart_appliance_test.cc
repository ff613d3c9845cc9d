// SMART in a fake appliance: the interface chooser over sysfs and the
// settings, the attribute reads, firmware and serial with the masking rule,
// the debug overrides and the temperature, against the fake disk and
// recording stand-ins of the outside tools. Every case runs in a child of
// its own (the platform flags and port masks are kept per process).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/vlibc_err.h"
#include "disk/vemo_disk.h"
#include "smart_fixture.h"
#include "smartctl/vemo_smart.h"
#include "tests/support/host_needs.h"

using namespace smarttest;

namespace {

// Answers IDENTIFY with `identify` and SMART READ DATA with `values`.
std::function<DiskReply(const DiskCall &)> AtaDisk(const std::string &identify,
                                                   const std::string &values = "")
{
    // The capture is by value because many callers pass temporaries, as in
    // AtaDisk(IdentifyBlock(...)). With references, the returned function would read destroyed
    // strings once the caller's full expression ended.
    return [=](const DiskCall &c) {
        DiskReply r;
        // nullArg is tested before the sent bytes are indexed. Byte 0 picks IDENTIFY and byte 2
        // picks SMART READ DATA; a request that matches neither gets a default DiskReply.
        if (c.request == 0x031F && !c.nullArg && c.sent[0] == '\xEC') {
            r.data = identify;
        } else if (c.request == 0x031F && !c.nullArg && c.sent[2] == '\xD0') {
            r.data = values;
        }
        return r;
    };
}

int OpenDescriptors()
{
    // The count includes "." and "..", and the descriptor opendir itself holds, so it is three
    // above the real number: with only 0, 1 and 2 open it returns 6. Only the difference between
    // two calls means anything. If the folder can't be opened the result is 0.
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (d && readdir(d)) {
        n++;
    }
    if (d) {
        closedir(d);
    }
    return n;
}

TEST(SmartAppliance, InterfaceChosenByPlatformContainerAndDriver)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    struct Case {
        const char *what;
        std::string conf;
        std::string disk;
        // An empty name stands for a host without a proc_name file, as the "no host file" row
        // shows.
        std::string procName;
        SMART_COMMAND_INTERFACE expected;
        const char *log;
    };
    const std::string virt = kVirtualConf;
    // The same disk name and driver give different answers as the configuration changes: sda on
    // ahci is ATA under kConf but SAS under the virtual one, where sdq is SAT. In the last row the
    // driver is mvSata, yet the result is ATA, so the missing USB mask decides before the driver
    // does.
    const Case cases[] = {
        {"ahci", kConf, "sda", "ahci\n", ata_command_interface, nullptr},
        {"Marvell SoC, no newline", kConf, "sda", "mvSata", marvell_command_interface, nullptr},
        {"Marvell 14xx", kConf, "sda", "mv14xx\n", sat_command_interface, nullptr},
        {"no host file", kConf, "sda", "", ata_command_interface,
         "Can't get sata chip name from pattern "
         "/sys/block/sda/device/../../scsi_host/host*/proc_name"},
        {"virtual platform", virt, "sda", "ahci\n", sas_command_interface, nullptr},
        {"USB disk on the virtual platform", virt, "sdq", "ahci\n", sat_command_interface, nullptr},
        {"no USB mask", "internalportcfg=\"0xff\"\n", "sda", "mvSata", ata_command_interface,
         "Failed to get container of /dev/sda, return ata_command_interface instead"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each row needs a fresh child, because a configuration read for one row would otherwise
        // still be in force for the next.
        InAppliance([&] {
            Appliance a;
            a.Setup(c.conf);
            a.AddDisk({.name = c.disk, .procName = c.procName});
            EXPECT_EQ(VEMOSmartCommandInterfaceGet(("/dev/" + c.disk).c_str()), c.expected);
            if (c.log) {
                EXPECT_NE(a.dev.Log().find(c.log), std::string::npos) << c.log;
            }
        });
    }
}

TEST(SmartAppliance, DriverProbesReadTheHostsDriverName)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InAppliance([] {
        Appliance a;
        a.Setup();
        // Each disk sits on its own host number, so a probe that read the wrong host's proc_name
        // would give a wrong answer here. The names test the comparison: "mvSata" must match
        // despite its newline, while "mv14xx_extra" is too long and "mv" too short to count.
        a.AddDisk({.name = "sda", .host = 0, .procName = "mvSata\n"});
        a.AddDisk({.name = "sdb", .host = 1, .procName = "mv14xx_extra\n"});
        a.AddDisk({.name = "sdc", .host = 2, .procName = "mv\n"});
        EXPECT_EQ(VEMODiskIsMvSocDriver("/dev/sda"), 1);
        EXPECT_EQ(VEMODiskIsMv1475Driver("/dev/sda"), 0);
        // The probes take a bare name as well as a /dev path.
        EXPECT_EQ(VEMODiskIsMv1475Driver("sdb"), 0) << "a longer name is another driver";
        EXPECT_EQ(VEMODiskIsMvSocDriver("sdc"), 0);
        // The result has three values: 1 for yes, 0 for another driver and -1 when it can't be
        // told, here because sdz was never added. A caller that uses it as a plain truth value
        // would take -1 for yes.
        EXPECT_EQ(VEMODiskIsMvSocDriver("/dev/sdz"), -1);
        EXPECT_EQ(VEMODiskIsMvSocDriver(nullptr), -1);
        EXPECT_NE(a.dev.Log().find("Bad parameter"), std::string::npos);
    });
}

TEST(SmartAppliance, AttributeReadsRetryValuesAndCheckThresholds)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InAppliance([] {
        Appliance a;
        a.Setup();
        a.AddDisk({});
        FakeDisk disk;
        disk.Install();
        const std::string values = smarttest::ValuesBlock({{194, {40}}});
        unsigned char v[512], t[512];

        // The first values read fails, the second answers; thresholds that
        // do not sum to 0 fail the read.
        int reads = 0;
        // The answer function holds this string by reference, so assigning to it later changes the
        // disk's reply without installing a new answer.
        std::string thresholds = smarttest::ValuesBlock({}, false);
        disk.answer = [&](const DiskCall &c) {
            // The counter stands behind the && so that only values reads advance it. The first one
            // fails with EIO; from the second on reads is above 0 and values reads succeed for the
            // rest of this answer's use.
            if (c.sent[2] == '\xD0' && reads++ == 0) {
                return DiskReply{.err = EIO};
            }
            return DiskReply{.data = c.sent[2] == '\xD0' ? values : thresholds};
        };
        EXPECT_EQ(SmartDataRead("/dev/sda", v, nullptr), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(v), 512), values);
        // Two values reads and nothing else: the failed one and its retry. No thresholds command
        // appears because the third argument was null.
        EXPECT_EQ(disk.Commands(), (std::vector<std::string>{"B0/D0", "B0/D0"}));
        // The values read succeeds at once this time, since the counter has moved on. The bad
        // thresholds sum alone turns the whole call into -1.
        EXPECT_EQ(SmartDataRead("/dev/sda", v, t), -1);
        const std::string log = a.dev.Log();
        // The message is looked up in two pieces, because the text between the parentheses is not
        // fixed by this test.
        EXPECT_NE(log.find("SmartDataRead("), std::string::npos) << log;
        EXPECT_NE(log.find(") read threshhold /dev/sda fail"), std::string::npos) << log;
        thresholds = smarttest::ValuesBlock({});
        EXPECT_EQ(SmartDataRead("/dev/sda", v, t), 0);

        // Now the retry fails as well, so the error reaches the caller.
        disk.answer = [](const DiskCall &) { return DiskReply{.err = EIO}; };
        EXPECT_EQ(SmartDataRead("/dev/sda", v, nullptr), -1);
        EXPECT_NE(a.dev.Log().find(") read value /dev/sda fail"), std::string::npos);
        EXPECT_EQ(SmartDataRead("/dev/sdz", v, nullptr), -1);
        EXPECT_NE(a.dev.Log().find(") open device /dev/sdz fail"), std::string::npos);
        EXPECT_EQ(SmartDataRead(nullptr, v, nullptr), -1);
    });
    // A SAS disk has no SMART attribute block.
    InAppliance([] {
        Appliance a;
        a.Setup(kVirtualConf);
        a.AddDisk({});
        FakeDisk disk;
        disk.Install();
        unsigned char v[512];
        EXPECT_EQ(SmartDataRead("/dev/sda", v, nullptr), -1);
        // The call must be refused before a command is sent; a failing disk reply would also give
        // -1, so the return value alone would not show this.
        EXPECT_TRUE(disk.calls.empty());
    });
}

TEST(SmartAppliance, FirmwareAndSerialFromIdentify)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    struct Case {
        const char *what;
        std::function<DiskReply(const DiskCall &)> answer;
        // These are the buffer sizes passed to the call, terminating zero included.
        int cbFirm, cbSerial;
        int result;
        const char *firm, *serial, *log;
    };
    const std::string good = IdentifyBlock();
    // Outer blanks are dropped and inner ones become underscores, so " AB CD " reads as "AB_CD".
    // The checksum counts only when the signature is present: a wrong sum fails with it and passes
    // without it. The size rows fix the limits: 8 bytes hold 7 firmware characters and 20 hold 19
    // serial characters, while 7 or 19 bytes are refused as a bad parameter.
    const Case cases[] = {
        {"recorded reply", AtaDisk(good), 32, 32, 0, "FW0123AB", "QZ-ABC1234567", nullptr},
        {"blanks inside and around", AtaDisk(IdentifyBlock({.serial = " AB CD "})), 32, 32, 0,
         "FW0123AB", "AB_CD", nullptr},
        {"IDENTIFY fails, PACKET answers",
         [&](const DiskCall &c) {
             // Only the first IDENTIFY command fails; whatever is sent next gets the good block,
             // so success proves that the second command was tried.
             if (c.request == 0x031F && c.sent[0] == '\xEC') {
                 return DiskReply{.err = EIO};
             }
             return DiskReply{.data = good};
         },
         32, 32, 0, "FW0123AB", "QZ-ABC1234567", nullptr},
        {"signature with a wrong checksum", AtaDisk(IdentifyBlock({.goodChecksum = false})), 32, 32,
         -1, "", "", "Read identify failed"},
        {"no signature, any checksum",
         AtaDisk(IdentifyBlock({.signature = false, .goodChecksum = false})), 32, 32, 0, "FW0123AB",
         "QZ-ABC1234567", nullptr},
        {"all zeros", AtaDisk(std::string(512, '\0')), 32, 32, -1, "", "",
         "AtaSmartFirmAndSerialRead fail"},
        {"both IDENTIFY commands fail", [](const DiskCall &) { return DiskReply{.err = EIO}; }, 32,
         32, -1, "", "", "AtaSmartFirmAndSerialRead fail"},
        // A full 20-character serial and 8-character firmware in buffers of
        // the smallest sizes: cut, never past them.
        {"smallest buffers",
         AtaDisk(IdentifyBlock({.serial = "ABCDEFGHIJKLMNOPQRST", .firmware = "12345678"})), 8, 20,
         0, "1234567", "ABCDEFGHIJKLMNOPQRS", nullptr},
        {"serial buffer too small", AtaDisk(good), 8, 19, -1, "", "", "bad parameter"},
        {"firmware buffer too small", AtaDisk(good), 7, 20, -1, "", "", "bad parameter"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        InAppliance([&] {
            Appliance a;
            a.Setup();
            a.AddDisk({});
            FakeDisk disk;
            disk.Install();
            disk.answer = c.answer;
            // The buffers have exactly the size that is passed, so a write of even one byte more
            // would leave the allocation.
            std::vector<char> firm(c.cbFirm, '\0'), serial(c.cbSerial, '\0');
            EXPECT_EQ(SmartFirmAndSerialRead("/dev/sda", firm.data(), c.cbFirm, serial.data(),
                                             c.cbSerial),
                      c.result);
            // The texts are compared only on success; the test promises nothing about the buffers
            // after a failure.
            if (c.result == 0) {
                EXPECT_STREQ(firm.data(), c.firm);
                EXPECT_STREQ(serial.data(), c.serial);
            }
            if (c.log) {
                EXPECT_NE(a.dev.Log().find(c.log), std::string::npos) << c.log;
            }
        });
    }
}

TEST(SmartAppliance, FirmwareAndSerialOfScsiDisks)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    // A disk that answers both INQUIRY commands; `serialPage` replaces the
    // reply to the serial page, `inquiry` the one to the standard INQUIRY.
    auto scsiDisk = [](DiskReply serialPage, DiskReply inquiry) {
        // In an INQUIRY command, bit 0 of byte 1 asks for a vital product data page instead of the
        // standard data, which tells the two requests apart.
        return [=](const DiskCall &c) { return c.sent[1] == 0x01 ? serialPage : inquiry; };
    };
    std::string page(252, '\0');
    // The length 14 must be given, since the text begins with a zero byte and a plain C string
    // would end there. Byte 3 holds the page length, 8, so the serial is "SER12345" and the
    // trailing "XX" lies outside it and must not be returned.
    page.replace(0, 14, std::string("\x00\x80\x00\x08SER12345XX", 14));
    std::string standard(252, '\0');
    // Byte 4 counts the bytes that follow it, so 31 makes the valid data 5 + 31 = 36 bytes long.
    // The revision field is bytes 32 to 35, which gives "A1B2"; "C3" lies past the end.
    standard[4] = 31;
    standard.replace(32, 6, "A1B2C3");
    const DiskReply serialOk = {.data = page};
    const DiskReply inquiryOk = {.data = standard};
    std::string sense(18, '\0');
    sense[0] = 0x70;
    sense[2] = 0x05; // ILLEGAL REQUEST
    // err is not set here: the request itself succeeds and the refusal shows only in the status
    // and sense bytes. Code that looked at the request's return value alone would accept this
    // reply.
    const DiskReply checkCondition = {.sense = sense, .status = 2};
    // The reply has full length but is all zeros, so the transfer looks complete while the page
    // length and text fields are empty.
    const DiskReply empty = {.data = std::string(252, '\0')};
    struct Case {
        const char *what;
        std::function<DiskReply(const DiskCall &)> answer;
        int result;
        const char *firm, *serial;
    };
    // In the host error row the standard data is complete and correct, yet the result is -1, so
    // hostStatus has to be checked before the data is used. Either reply failing fails the whole
    // call; there is no partial success.
    const Case cases[] = {
        {"both pages answered", scsiDisk(serialOk, inquiryOk), 0, "A1B2", "SER12345"},
        {"serial page rejected", scsiDisk(checkCondition, inquiryOk), -1, "", ""},
        {"standard INQUIRY rejected", scsiDisk(serialOk, checkCondition), -1, "", ""},
        {"host error", scsiDisk(serialOk, {.data = standard, .hostStatus = 7}), -1, "", ""},
        {"serial page empty", scsiDisk(empty, inquiryOk), -1, "", ""},
        {"standard INQUIRY empty", scsiDisk(serialOk, empty), -1, "", ""},
        {"requests fail", [](const DiskCall &) { return DiskReply{.err = EIO}; }, -1, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        InAppliance([&] {
            Appliance a;
            // The virtual configuration makes sda a SAS disk, which sends the call down the SCSI
            // path instead of the ATA one.
            a.Setup(kVirtualConf);
            a.AddDisk({});
            FakeDisk disk;
            disk.Install();
            disk.answer = c.answer;
            // Both buffers start with other text, so on success the expected strings can't be left
            // over from before the call.
            char firm[64] = "kept", serial[64] = "kept";
            EXPECT_EQ(
                SmartFirmAndSerialRead("/dev/sda", firm, sizeof(firm), serial, sizeof(serial)),
                c.result);
            if (c.result == 0) {
                EXPECT_STREQ(serial, c.serial);
                EXPECT_STREQ(firm, c.firm);
                // One INQUIRY went out for the serial page and one for the standard data, with no
                // retry.
                EXPECT_EQ(disk.Commands(), (std::vector<std::string>{"S12", "S12"}));
            } else {
                EXPECT_NE(a.dev.Log().find("ScsiSmartFirmAndSerialRead fail"), std::string::npos);
            }
        });
    }
}

TEST(SmartAppliance, SerialMaskedForOwnHardDisks)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    struct Case {
        const char *what;
        std::string cacheMask; // empty: no cache attribute
        std::string rotational;
        std::string vendor; // the vendor cache
        const char *masked;
    };
    // The first row meets all three conditions and the others each break one, so every condition
    // is needed. Masking changes the fourth character, "ZA10XYZ" to "ZA11XYZ". In the SSD row the
    // cache says 1 and the serial still stays raw, so the cached flag alone does not decide.
    const Case cases[] = {
        {"own hard disk, cache 1", "1\n", "1\n", "Vemora\n", "ZA11XYZ"},
        {"cache 0", "0\n", "1\n", "Vemora\n", "ZA10XYZ"},
        {"SSD", "1\n", "0\n", "Vemora\n", "ZA10XYZ"},
        {"another maker's disk", "1\n", "1\n", "Seagate\n", "ZA10XYZ"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        InAppliance([&] {
            Appliance a;
            a.Setup();
            a.AddDisk({.rotational = c.rotational});
            a.Cache("sda", "mask_serial", c.cacheMask);
            a.Cache("sda", "vendor", c.vendor);
            FakeDisk disk;
            disk.Install();
            disk.answer = AtaDisk(smarttest::IdentifyBlock({.serial = "ZA10XYZ"}));
            char serial[32], firm[32];
            EXPECT_EQ(SmartSerialRead("/dev/sda", serial, sizeof(serial)), 0);
            EXPECT_STREQ(serial, c.masked);
            // The same serial buffer is used again, so the raw read has to replace the masked text
            // left by the call before.
            EXPECT_EQ(
                SmartFirmAndSerialRead("/dev/sda", firm, sizeof(firm), serial, sizeof(serial)), 0);
            EXPECT_STREQ(serial, "ZA10XYZ") << "raw is never masked";
        });
    }
}

TEST(SmartAppliance, MaskDecisionRecomputedByTheStorageTool)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InAppliance([] {
        Appliance a;
        a.Setup();
        // The vendor text ends in blanks and a newline and no vendor is cached, so the maker is
        // recognised only if that padding is ignored.
        a.AddDisk({.vendor = "Vemora  \n"});
        a.Cache("sda", "model", "HAT5300-8T\n");
        Appliance::StandIn("/usr/vemo/sbin/vemostorage");
        // The hook plays the tool's effect: it writes the attribute that was missing. The first
        // lookup finds no cached value, runs the tool and then reads 1 from this file.
        Appliance::Write("/var/vemostorage.hook",
                         "echo 1 > /run/vemostorage/disks/sda/mask_serial\n");
        EXPECT_EQ(VEMODiskIsMaskSerial("/dev/sda"), 1);
        EXPECT_EQ(Appliance::Calls("vemostorage"), "--reset-disk-attr\nsda\nserial-mask\n--\n");
        EXPECT_NE(a.dev.Log().find("Failed to get mask_serial status of /dev/sda, retry it"),
                  std::string::npos);
        // Now cached: the tool is not run again.
        EXPECT_EQ(VEMODiskIsMaskSerial("/dev/sda"), 1);
        // The record still holds the single earlier call; a second run would have added another
        // block ending in "--".
        EXPECT_EQ(Appliance::Calls("vemostorage"), "--reset-disk-attr\nsda\nserial-mask\n--\n");
    });
    // A tool that writes nothing: no mask, and the re-read is logged.
    InAppliance([] {
        Appliance a;
        a.Setup();
        a.AddDisk({.vendor = "Vemora\n"});
        a.Cache("sda", "vendor", "Vemora\n");
        Appliance::StandIn("/usr/vemo/sbin/vemostorage");
        // There is no hook this time, so the value is still missing after the tool has run, and
        // the answer falls back to 0, not an error.
        EXPECT_EQ(VEMODiskIsMaskSerial("/dev/sda"), 0);
        EXPECT_NE(a.dev.Log().find("Failed to re-get mask_serial status of /dev/sda"),
                  std::string::npos);
    });
    // Another maker's disk never runs the tool.
    InAppliance([] {
        Appliance a;
        a.Setup();
        // The vendor field says only "ATA", so the maker's name expected below can't come from it.
        a.AddDisk({.vendor = "ATA     \n", .model = "ST4000VN008\n"});
        Appliance::StandIn("/usr/vemo/sbin/vemostorage");
        char vendor[32];
        EXPECT_EQ(VEMODiskVendorGet("/dev/sda", vendor, sizeof(vendor)), 0);
        EXPECT_STREQ(vendor, "Seagate");
        EXPECT_EQ(VEMODiskIsMaskSerial("/dev/sda"), 0);
        EXPECT_EQ(Appliance::Calls("vemostorage"), "");
    });
}

TEST(SmartAppliance, MaskLockHeldElsewhereTimesOutWithoutLeaks)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InAppliance([] {
        Appliance a;
        a.Setup();
        a.AddDisk({.vendor = "Vemora\n"});
        a.Cache("sda", "vendor", "Vemora\n");
        Appliance::StandIn("/usr/vemo/sbin/vemostorage");
        const char *lock = "/run/vemostorage/disks/sda/.lock.mask_serial";
        // The pipe orders the two processes: the child writes only after it has the lock, and the
        // parent's read blocks until then. Without it the parent could take the lock first and the
        // test would see no contention.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t holder = fork();
        if (holder == 0) {
            int fd = open(lock, O_RDWR | O_CREAT, 0644);
            // The lock belongs to this open file, so it conflicts with one taken through a
            // separate open in the parent. It lasts as long as the child keeps the descriptor,
            // which is why the child then sleeps in pause.
            flock(fd, LOCK_EX);
            (void)!write(ready[1], "x", 1);
            pause();
            _exit(0);
        }
        char c;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        syslog(LOG_INFO, "connected"); // the log socket stays open
        // The count is taken after the first syslog call; otherwise the log socket opened during
        // the measured call would look like a leak.
        const int before = OpenDescriptors();
        const time_t start = time(nullptr);
        EXPECT_EQ(VEMODiskIsMaskSerial("/dev/sda"), 0);
        // time() counts whole seconds, so a difference of 2 proves only that more than one second
        // passed: a start at 100.9 reads as 100 and an end at 102.0 as 102.
        EXPECT_GE(time(nullptr) - start, 2);
        EXPECT_EQ(OpenDescriptors(), before) << "the lock's descriptor is closed";
        EXPECT_EQ(Appliance::Calls("vemostorage"), "") << "no tool without the lock";
        // The holder never leaves pause by itself, so it is killed and reaped here, after the
        // checks that need the lock to be held.
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
    });
    // A missing cache folder is a time-out too.
    InAppliance([] {
        // No attribute is cached in this child, so the disk's cache folder is not there and the
        // lock file has nowhere to be created.
        Appliance a;
        a.Setup();
        a.AddDisk({.vendor = "Vemora\n"});
        syslog(LOG_INFO, "connected");
        const int before = OpenDescriptors();
        EXPECT_EQ(VEMODiskIsMaskSerial("/dev/sda"), 0);
        EXPECT_EQ(OpenDescriptors(), before);
    });
}

TEST(SmartAppliance, BracketRaisesAndRestoresTheEffectiveUser)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InAppliance([] {
        Appliance a;
        a.Setup();
        a.AddDisk({});
        // Mode 0600 keeps user 1000 from opening the device, so the read can succeed only if the
        // effective user is raised before the open.
        chmod("/dev/sda", 0600);
        FakeDisk disk;
        disk.Install();
        // The start value is neither 0 nor 1000, so a disk that was never asked would show up in
        // the check of seen.
        uid_t seen = 12345;
        const std::string identify = smarttest::IdentifyBlock();
        disk.answer = [&](const DiskCall &c) {
            // The user is sampled while the disk command is being answered, the one moment at
            // which the raised identity can be observed from the test.
            seen = geteuid();
            return AtaDisk(identify)(c);
        };
        syslog(LOG_INFO, "connected"); // while the log socket can be reached
        // The group goes first, because a process whose effective user is 1000 may no longer set
        // its group freely. Only the effective ids change; the real and saved ones stay 0, and
        // they are what lets the code under test raise itself again.
        ASSERT_EQ(setresgid(-1, 1000, -1), 0);
        ASSERT_EQ(setresuid(-1, 1000, -1), 0);
        char firm[32], serial[32];
        EXPECT_EQ(SmartFirmAndSerialRead("/dev/sda", firm, sizeof(firm), serial, sizeof(serial)),
                  0);
        EXPECT_EQ(seen, 0u);
        // Both ids must be back at the caller's values, not left at root, and errno must be 0
        // after the successful read.
        EXPECT_EQ(geteuid(), 1000u);
        EXPECT_EQ(getegid(), 1000u);
        EXPECT_EQ(errno, 0);
        // The effective user returns to root before the log is read.
        ASSERT_EQ(setresuid(-1, 0, -1), 0);
        const std::string log = a.dev.Log();
        EXPECT_NE(log.find("WARNING: setresgid(-1, 0, -1)"), std::string::npos) << log;
        EXPECT_NE(log.find("WARNING: setresuid(-1, 0, -1)"), std::string::npos) << log;
    });
}

TEST(SmartAppliance, OverrideGetters)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    struct Case {
        const char *line;
        std::function<int(int *)> get; // the getter, its stored int
        int result;
        int stored;
    };
    auto test = [](const char *dev, int *v) { return VEMODiskStatusDebugSmartTestGet(dev, v); };
    auto temp = [](const char *dev, int *v) { return VEMODiskStatusDebugTempGet(dev, v); };
    auto life = [](const char *dev, int *v) { return VEMODiskStatusDebugLifeGet(dev, v); };
    auto unc = [](const char *dev, int *v) { return VEMODiskStatusDebugUncGet(dev, v); };
    // This binds the device so that each getter fits the one-argument type in Case. The getter is
    // copied into the inner lambda, as the outer parameter is gone by the time the case runs.
    auto on = [](auto getter) { return [=](int *v) { return getter("/dev/sda", v); }; };
    // A result of 0 does not always leave the output alone: an unknown smart_test word stores 0,
    // while a temperature too large for an int (the maximum is 2147483647) leaves the -7. A number
    // without digits, as in life=foo, counts as an override of 0, and negative values are kept.
    const Case cases[] = {
        {"smart_test=completed", on(test), 1, 1},
        {"smart_test=aborted", on(test), 1, 2},
        {"smart_test=damage", on(test), 1, 4},
        {"smart_test=none", on(test), 1, 6},
        {"smart_test=foo", on(test), 0, 0},
        {"temp=45", on(temp), 1, 45},
        {"temp=99999999999", on(temp), 0, -7},
        {"life=foo", on(life), 1, 0},
        {"unc=-12", on(unc), 1, -12},
        {"life=7", on(temp), 0, -7}, // another key: no override
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        InAppliance([&] {
            Appliance a;
            a.Setup(kDebugConf);
            a.AddDisk({});
            FakeDisk disk;
            disk.Install();
            // The override section is named after the disk's serial, so the fake has to answer
            // IDENTIFY for the section to be found.
            disk.answer = AtaDisk(smarttest::IdentifyBlock());
            // The foreign section comes first and holds temp=1. The last case asks for temp while
            // its own section has only life, so a search that ignored sections would wrongly
            // return 1.
            Appliance::Write(VEMO_DISK_STATUS_DEBUG_FILE,
                             std::string("[OTHER]\ntemp=1\n[QZ-ABC1234567]\n") + c.line + "\n");
            int stored = -7;
            EXPECT_EQ(c.get(&stored), c.result);
            EXPECT_EQ(stored, c.stored);
        });
    }
}

TEST(SmartAppliance, OverrideTextsAndSmartRows)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InAppliance([] {
        Appliance a;
        a.Setup(kDebugConf);
        a.AddDisk({});
        FakeDisk disk;
        disk.Install();
        disk.answer = AtaDisk(smarttest::IdentifyBlock());
        // Empty pieces between semicolons make no rows, so the leading, tripled and final ones
        // leave exactly two.
        Appliance::Write(VEMO_DISK_STATUS_DEBUG_FILE,
                         "[QZ-ABC1234567]\nadv_code=ADV-0123\n"
                         "smart_info=;#5, Reallocated, 100, 0;;;#9, POH, 98, 1234;\n");
        // Five bytes leave room for four characters and the terminating zero, so "ADV-0123" is cut
        // to "ADV-" and still counts as success. A size of 0 leaves no room even for the zero and
        // is an error.
        char code[5];
        EXPECT_EQ(VEMODiskStatusDebugAdvCodeGet("/dev/sda", code, sizeof(code)), 1);
        EXPECT_STREQ(code, "ADV-");
        EXPECT_EQ(VEMODiskStatusDebugAdvCodeGet("/dev/sda", code, 0), -1);
        DISK_SMART_INFO *rows = nullptr;
        EXPECT_EQ(VEMODiskStatusDebugSmartInfoGet("/dev/sda", &rows), 1);
        ASSERT_NE(rows, nullptr);
        ASSERT_NE(rows->next, nullptr);
        EXPECT_EQ(rows->next->next, nullptr);
        // Fields 1 and 5 are null, not empty strings, so code that walks a parsed row must check
        // them before use. The four items of the text go to fields 2, 3, 4 and 6.
        EXPECT_EQ(rows->szField1, nullptr);
        EXPECT_STREQ(rows->szField2, "5");
        EXPECT_STREQ(rows->szField3, "Reallocated");
        EXPECT_STREQ(rows->szField4, "100");
        EXPECT_EQ(rows->szField5, nullptr);
        EXPECT_STREQ(rows->szField6, "0");
        EXPECT_STREQ(rows->next->szField6, "1234");
        // The list belongs to the caller, who frees all its rows with one call on the head.
        VEMODiskSmartInfoListFree(rows);
    });
    // Malformed rows keep what the pattern reached; nothing is read past them.
    DISK_SMART_INFO *rows = nullptr;
    // The parser needs no appliance, so it runs in the test process itself. Text without a "#"
    // still makes a row, with empty strings in it; "#only, two" fills fields 2 and 3 and leaves
    // field 6 empty. Neither is reported as an error.
    ASSERT_EQ(VEMODiskSmartInfoListParse("garbage;#only, two", &rows), 1);
    ASSERT_NE(rows, nullptr);
    EXPECT_STREQ(rows->szField2, "");
    EXPECT_STREQ(rows->next->szField2, "only");
    EXPECT_STREQ(rows->next->szField3, "two");
    EXPECT_STREQ(rows->next->szField6, "");
    VEMODiskSmartInfoListFree(rows);
    // Text with no rows is a success with an empty list. rows still holds the freed address from
    // above, so the null shows that the parser sets the output even when it has nothing to return.
    ASSERT_EQ(VEMODiskSmartInfoListParse(";;", &rows), 1);
    EXPECT_EQ(rows, nullptr);
}

TEST(SmartAppliance, NoOverrideWithoutFlagFileOrTrust)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    struct Case {
        const char *what;
        std::string conf;
        int fileOwner; // -1: no file
        bool symlinked;
        int result;
    };
    // The last row meets every condition and each row above it breaks one. The linked file is
    // owned by root, so it is refused for being a link and not for its owner.
    const Case cases[] = {
        {"flag off", kConf, 0, false, 0},
        {"no file", kDebugConf, -1, false, 0},
        {"a file of another user", kDebugConf, 1000, false, 0},
        {"a planted link", kDebugConf, 0, true, 0},
        {"a trusted file", kDebugConf, 0, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        InAppliance([&] {
            Appliance a;
            a.Setup(c.conf);
            a.AddDisk({});
            FakeDisk disk;
            disk.Install();
            disk.answer = AtaDisk(smarttest::IdentifyBlock());
            // In the link case the content is written elsewhere and the expected path becomes a
            // symlink to it, so a plain open would find a valid override.
            const char *path = c.symlinked ? "/tmp/elsewhere" : VEMO_DISK_STATUS_DEBUG_FILE;
            if (c.fileOwner >= 0) {
                Appliance::Write(path, "[QZ-ABC1234567]\ntemp=45\n");
                ASSERT_EQ(chown(path, c.fileOwner, c.fileOwner), 0);
            }
            if (c.symlinked) {
                ASSERT_EQ(symlink(path, VEMO_DISK_STATUS_DEBUG_FILE), 0);
            }
            // The value -7 occurs in no file here, so finding it afterwards proves that a refused
            // override leaves the output untouched.
            int value = -7;
            EXPECT_EQ(VEMODiskStatusDebugTempGet("/dev/sda", &value), c.result);
            EXPECT_EQ(value, c.result == 1 ? 45 : -7);
            if (c.conf == kConf) {
                // The flag is checked before the serial is looked up, so with it off a getter
                // costs no disk command.
                EXPECT_TRUE(disk.calls.empty()) << "nothing asked with the flag off";
            }
        });
    }
    // Null arguments are refused without an appliance, so these calls can run in the test process
    // itself.
    EXPECT_EQ(VEMODiskStatusDebugTempGet("/dev/sda", nullptr), -1);
    EXPECT_EQ(VEMODiskStatusDebugGet(nullptr, "temp", nullptr), -1);
    // This reads the error left by the failed call just above, so no other call that may set it
    // should be put between them.
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
}

} // namespace
