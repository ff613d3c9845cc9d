// GPIO access and chip operations against a live "vemo_pm_gpio" served by
// the FUSE stand-in, which logs every command written ("w 0x...") and every
// read ("r"); the fixed waits go to the recorder.
#include <string.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <time.h>

#include <functional>
#include <string>
#include <vector>

#include "core/vlibc_err.h"
#include "ebox/ebox_internal.h"
#include "tests/ebox/ebox_fixture.h"
#include "tests/support/host_needs.h"

using vemotest::BoardRecorder;
using vemotest::BoardRoot;
using vemotest::InEBoxRoot;
using vemotest::PmInfo;

namespace {

// Drives expansion-unit handles against served hosts and compares the exact GPIO commands they
// issue. WithChip builds a fake root with one host, obtains a handle for it and passes it to a
// body; RunCases does this afresh for each table row and checks the result, the command log, the
// recorded waits and the semaphore. The expected logs are built from the strobe helpers or written
// out by hand, so a changed order of reads and writes fails a case even when the result is right.
// The last tests join two hosts into one unit and check which chip an operation reaches.
const char kHostDir[] = "/sys/class/scsi_host/host7/";

struct Chip {
    const char *family; // "3xxx" or "9705"
    const char *unique;
    const char *pins; // "<pin>=<hex>" lines
    const char *errorHandle = "no";
};

// Runs `body` with a handle of host 7 served by the FUSE stand-in.
void WithChip(const Chip &chip,
              const std::function<void(EBOX_HANDLE &, BoardRoot &, BoardRecorder &)> &body)
{
    // The first function runs before the chroot and must prefix its paths with rootPath; the
    // second runs inside the root, where the same files start at /fuse.
    InEBoxRoot(
        [&](BoardRoot &root, const std::string &rootPath) {
            const bool is9705 = std::string(chip.family) == "9705";
            root.AddFuseHost("/sys/class/scsi_host/host7",
                             PmInfo({{"deviceid", is9705 ? "0x9705" : "0x3726"},
                                     {"vendorid", "0x1095"},
                                     {"EMID", "0"},
                                     {"Unique", chip.unique},
                                     {"vemo_device_list", "/dev/sdqa,/dev/sdqb"},
                                     {"error_handle", chip.errorHandle}}),
                             chip.family);
            vemotest::WriteFile(rootPath + "/fuse/host7/pins", chip.pins);
        },
        [&](BoardRoot &root, BoardRecorder &recorder) {
            EBOX_HANDLE handle;
            // A failed assertion returns from this function only, so the body never runs with a
            // handle that was not filled in.
            ASSERT_EQ(1, VEMOEBoxHandleGet(kHostDir, &handle, 7));
            // Empties the log, so that commands issued while the handle was being made do not
            // count against the case.
            vemotest::WriteFile("/fuse/host7/log", "");
            body(handle, root, recorder);
        });
}

std::string GpioLog() { return vemotest::ReadFile("/fuse/host7/log"); }

// The commands of one 9705 read strobe of a pin address.
std::string ReadStrobe(unsigned address)
{
    char text[64];
    // Bits 8 and 9 are both high at rest; a read lowers bit 9, takes the value and raises it
    // again. Address 0x400 gives w 0x700, w 0x500, r, w 0x700.
    snprintf(text, sizeof(text), "w 0x%x\nw 0x%x\nr\nw 0x%x\n", address | 0x300,
             (address & ~0x200u) | 0x100, address | 0x300);
    return text;
}

std::string WriteStrobe(unsigned value)
{
    char text[64];
    // A write lowers bit 8 instead of bit 9, with the data held in the word through all three
    // steps. The value 0x1008 gives 0x1308, 0x1208, 0x1308.
    snprintf(text, sizeof(text), "w 0x%x\nw 0x%x\nw 0x%x\n", value | 0x300,
             (value | 0x300) & ~0x100u, value | 0x300);
    return text;
}

// One operation with everything it may leave behind. The sleeps are in microseconds and in call
// order, and a row that names none asserts that the operation does not wait.
struct OpCase {
    const char *name;
    Chip chip;
    std::function<int(EBOX_HANDLE &)> op;
    int result;
    std::string log;
    std::vector<unsigned long> sleeps = {};
};

// Each row gets its own root, chip and recorder, so no pin value, log line or wait carries over
// from the row before.
void RunCases(const std::vector<OpCase> &cases)
{
    for (const OpCase &c : cases) {
        SCOPED_TRACE(c.name);
        WithChip(c.chip, [&](EBOX_HANDLE &handle, BoardRoot &, BoardRecorder &recorder) {
            EXPECT_EQ(c.result, c.op(handle));
            EXPECT_EQ(c.log, GpioLog());
            EXPECT_EQ(c.sleeps, recorder.sleeps);
            // Nothing leaves the semaphore taken.
            EXPECT_EQ(1, semctl(handle.Semid, 0, GETVAL));
        });
    }
}

TEST(EBoxGpio, ReadsAndWritesOfBothFamilies)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    unsigned value = 0;
    auto read = [&value](int pin) {
        // The pin is captured by copy because the operation runs after the outer call has
        // returned, whereas value outlives all the rows. A failed read gives -1, which keeps a
        // stale value from passing as a result.
        return
            [&value, pin](EBOX_HANDLE &h) { return h.ReadGpio(&h, pin, &value) ? (int)value : -1; };
    };
    // A 3xxx read writes the pin number times 0x80 and then reads, so pin 4 is w 0x200. Swaps
    // depend on the model: pin 20 reading 0x1 becomes 2 on EK7376 but stays 1 on EK7374, and the
    // write 0x1008 goes out on EK671 as 0x1004 before the strobe bits are added.
    RunCases({
        {"3xxx read of pin 4", {"3xxx", "EQ879", "4=0x12\n"}, read(4), 0x12, "w 0x200\nr\n"},
        {"9705 read of pin 17", {"9705", "EK7376", "17=0x5\n"}, read(17), 5, ReadStrobe(0x400)},
        {"9705 pin 20 of EK7376 swaps bits 0 and 1",
         {"9705", "EK7376", "20=0x1\n"},
         read(20),
         2,
         ReadStrobe(0x1000)},
        {"9705 pin 20 of EK7374 as read",
         {"9705", "EK7374", "20=0x1\n"},
         read(20),
         1,
         ReadStrobe(0x1000)},
        {"GPIO text that is no hex number",
         {"3xxx", "EQ879", "4=zz\n"},
         read(4),
         -1,
         "w 0x200\nr\n"},
        {"9705 write on EK671 swaps bits 2 and 3",
         {"9705", "EK671", ""},
         [](EBOX_HANDLE &h) { return h.WriteGpio(&h, 0x1008); },
         1,
         "w 0x1304\nw 0x1204\nw 0x1304\n"},
        {"9705 write on EK7376 as given",
         {"9705", "EK7376", ""},
         [](EBOX_HANDLE &h) { return h.WriteGpio(&h, 0x1008); },
         1,
         WriteStrobe(0x1008)},
        {"3xxx write",
         {"3xxx", "EQ879", ""},
         [](EBOX_HANDLE &h) { return h.WriteGpio(&h, 0x1f); },
         1,
         "w 0x1f\n"},
    });
}

TEST(EBoxGpio, AddressesOfThePins)
{
    struct Case {
        int pin;
        unsigned address;
    };
    // Pins 16 to 30 map to (pin - 16) * 0x400, so pin 20 gives 0x1000 and pin 30 gives 0x3800. The
    // neighbours 15 and 31 and a negative pin give 0xFF, which marks an address that does not
    // exist.
    for (const Case &c : {Case{16, 0}, Case{20, 0x1000}, Case{30, 0x3800}, Case{15, 0xFF},
                          Case{31, 0xFF}, Case{-1, 0xFF}}) {
        EXPECT_EQ(c.address, VEMOEBox9705GpioAddressGet(nullptr, c.pin)) << c.pin;
    }
    // The address depends on the pin alone, so a null handle is accepted here, while the read
    // below needs a handle and reports an error without one.
    EXPECT_EQ(0x200u, VEMOEBox3xxxGpioAddressGet(nullptr, 4));
    unsigned value = 0;
    EXPECT_EQ(0, VEMOEBox3xxxReadGpio(nullptr, 4, &value));
    EXPECT_EQ(0x0D00, VLIBCErrGet());
}

// The 3xxx output word of an EQ879 chip powered on (status pin 3 bit 1
// clear) whose pin 4 and 5 give bits 10 (fan) and 11 (RAID LED): 0xC00.
const char k3xxxOn[] = "3=0x0\n4=0x10\n5=0x4\n";
// Before a change the current output word is put together from pins 3, 4 and 5, read in this order
// at 0x180, 0x200 and 0x280.
const char kWordRead[] = "w 0x180\nr\nw 0x200\nr\nw 0x280\nr\n";

// The power button is a press and a release, w 0x40 and w 0x0, with the hold between them: 7000000
// microseconds to switch off and 5000 to switch on. Pin 4 is read first, and when bit 1 shows that
// the unit is already in the wanted state, the call returns 0 without a press.
TEST(EBoxChip3xxx, Changes)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    const Chip eq879 = {"3xxx", "EQ879", k3xxxOn};
    const std::string word = kWordRead;
    // A change rewrites the whole word, so the bits it does not own must come back as they were
    // read. From 0xC00, disk 1 adds bit 1 and gives 0xc02; fan 5 clears bit 10 and sets bit 5,
    // giving 0x820; RAID LED mode 2 trades bit 11 for bit 12, giving 0x1400. Disks run from 0 to
    // 4, and a bad disk or fan value is refused before the chip is touched. The status 0xfff0 may
    // add no more than the five LED bits: shifted right by two and cut to five bits it is 0x1c.
    RunCases({
        {"disk LED on", eq879, [](EBOX_HANDLE &h) { return h.LedDiskStatusControl(&h, 4, 1); }, 1,
         word + "w 0xc02\n"},
        {"disk out of range", eq879,
         [](EBOX_HANDLE &h) { return h.LedDiskStatusControl(&h, 4, 5); }, 0, ""},
        {"negative disk", eq879, [](EBOX_HANDLE &h) { return h.LedDiskStatusControl(&h, 4, -1); },
         0, ""},
        {"all disk LEDs on", eq879, [](EBOX_HANDLE &h) { return h.LedDiskStatusAllControl(&h, 4); },
         1, word + "w 0xc1f\n"},
        {"fan 5", eq879, [](EBOX_HANDLE &h) { return h.FanControl(&h, 5); }, 1, word + "w 0x820\n"},
        {"fan 1", eq879, [](EBOX_HANDLE &h) { return h.FanControl(&h, 1); }, 1, word + "w 0xc20\n"},
        {"fan 0", eq879, [](EBOX_HANDLE &h) { return h.FanControl(&h, 0); }, 0, ""},
        {"fan 10", eq879, [](EBOX_HANDLE &h) { return h.FanControl(&h, 10); }, 0, ""},
        {"RAID LED mode 2", eq879, [](EBOX_HANDLE &h) { return h.LedRaidReadyControl(&h, 2); }, 1,
         word + "w 0x1400\n"},
        {"button disabled", eq879, [](EBOX_HANDLE &h) { return h.PowerBtnDisableSet(&h, 2); }, 1,
         "w 0x280\nr\n" + word + "w 0x8c00\n"},
        {"power on when on: nothing", eq879, [](EBOX_HANDLE &h) { return h.PowerControl(&h, 1); },
         0, "w 0x200\nr\n"},
        {"power off: the button held 7 s",
         eq879,
         [](EBOX_HANDLE &h) { return h.PowerControl(&h, 2 - 2); },
         1,
         "w 0x200\nr\nw 0x40\nw 0x0\n",
         {7000000}},
        {"power 2 when on: nothing", eq879, [](EBOX_HANDLE &h) { return h.PowerControl(&h, 2); }, 0,
         "w 0x200\nr\n"},
        {"power on when off: held 5 ms",
         {"3xxx", "EQ879", "4=0x2\n"},
         [](EBOX_HANDLE &h) { return h.PowerControl(&h, 2); },
         1,
         "w 0x200\nr\nw 0x40\nw 0x0\n",
         {5000}},
        {"buzzer pulse",
         {"3xxx", "EK7377rp", k3xxxOn},
         [](EBOX_HANDLE &h) { return h.PsuBuzzerMute(&h); },
         1,
         word + "w 0xc00\nw 0x2c00\nw 0xc00\n",
         {10, 10}},
        {"status bits past the disk LEDs stay out of the word",
         {"3xxx", "EQ879", "3=0xfff0\n4=0x0\n5=0x0\n"},
         [](EBOX_HANDLE &h) { return h.LedDiskStatusControl(&h, 4, 0); },
         1,
         word + "w 0x1d\n"},
        {"the same under a fan change",
         {"3xxx", "EQ879", "3=0xfff0\n4=0x0\n5=0x0\n"},
         [](EBOX_HANDLE &h) { return h.FanControl(&h, 6); },
         1,
         word + "w 0x1c\n"},
        {"power off, press refused: no hold", eq879,
         [](EBOX_HANDLE &h) {
             // Refuses the press alone and passes other values to the real function. The expected
             // log then ends after the power read, with no wait and no release written.
             h.WriteGpio = [](EBOX_HANDLE *p, unsigned value) {
                 return value == 0x40 ? 0 : VEMOEBox3xxxWriteGpio(p, value);
             };
             return h.PowerControl(&h, 0);
         },
         0, "w 0x200\nr\n"},
        {"unit off: no word",
         {"3xxx", "EQ879", "3=0x2\n"},
         [](EBOX_HANDLE &h) { return h.LedDiskStatusAllControl(&h, 3); },
         0,
         "w 0x180\nr\n"},
    });
}

TEST(EBoxChip3xxx, Queries)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    // Power is on when bit 1 of pin 4 is clear. The fan error rows show the sampling: with EQ879
    // and EK7377 three reads are made, 100000 microseconds apart, while EQ875 stops at the first
    // read that shows an error and goes on to three only when none does. The same reading 0x4
    // gives 1 on EQ879 and 4 on EK7377, where fans 0 and 2 change places.
    RunCases({
        {"power on",
         {"3xxx", "EQ879", "4=0x0\n"},
         [](EBOX_HANDLE &h) { return h.IsPowerOn(&h, nullptr); },
         1,
         "w 0x200\nr\n"},
        {"power off",
         {"3xxx", "EQ879", "4=0x2\n"},
         [](EBOX_HANDLE &h) { return h.IsPowerOn(&h, nullptr); },
         0,
         "w 0x200\nr\n"},
        {"button disabled",
         {"3xxx", "EQ879", "5=0x10\n"},
         [](EBOX_HANDLE &h) { return h.IsPowerBtnDisabled(&h); },
         1,
         "w 0x280\nr\n"},
        {"switch mode",
         {"3xxx", "EQ879", "5=0x20\n"},
         [](EBOX_HANDLE &h) { return h.SwitchModeGet(&h); },
         1,
         "w 0x280\nr\n"},
        {"fan speed 4",
         {"3xxx", "EQ879", "4=0x8\n"},
         [](EBOX_HANDLE &h) { return h.FanSpeedGet(&h); },
         4,
         "w 0x200\nr\n"},
        {"fan speed 6",
         {"3xxx", "EQ879", "4=0x0\n"},
         [](EBOX_HANDLE &h) { return h.FanSpeedGet(&h); },
         6,
         "w 0x200\nr\n"},
        {"both supplies",
         {"3xxx", "EK7377rp", "4=0x60\n"},
         [](EBOX_HANDLE &h) {
             // Packs the count and the bit mask into one number: two supplies with both bits set
             // give 2*10+3 = 23.
             int bits = 0;
             const int n = h.RedundantPowerStatGet(&h, &bits);
             return n * 10 + bits;
         },
         23,
         "w 0x200\nr\n"},
        {"fan errors sampled on pin 1",
         {"3xxx", "EQ879", "1=0x4\n"},
         [](EBOX_HANDLE &h) { return h.WhichFanErr(&h, nullptr); },
         1,
         "w 0x80\nr\nw 0x80\nr\nw 0x80\nr\n",
         {100000, 100000, 100000}},
        {"EK7377 swaps fans 0 and 2",
         {"3xxx", "EK7377", "6=0x4\n"},
         [](EBOX_HANDLE &h) { return h.WhichFanErr(&h, nullptr); },
         4,
         "w 0x300\nr\nw 0x300\nr\nw 0x300\nr\n",
         {100000, 100000, 100000}},
        {"fan error retried",
         {"3xxx", "EQ875", "4=0x0\n"},
         [](EBOX_HANDLE &h) { return h.WhichFanErr(&h, nullptr); },
         0,
         "w 0x200\nr\nw 0x200\nr\nw 0x200\nr\n",
         {100000, 100000, 100000}},
        {"fan error at once",
         {"3xxx", "EQ875", "4=0x1\n"},
         [](EBOX_HANDLE &h) { return h.WhichFanErr(&h, nullptr); },
         1,
         "w 0x200\nr\n"},
    });
}

TEST(EBoxChip9705, ChangesAndQueries)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    // Pin 17 carries the LEDs and the buzzer, pin 18 the status and pin 20 the fan, RAID LED and
    // button bits. Bit 5 of pin 18 means power on, so 0x2a is a running unit with 0xA left for the
    // fans.
    const Chip ek7376 = {"9705", "EK7376", "17=0x1\n18=0x2a\n20=0x3c\n"};
    // The power state costs three reads of pin 18, which therefore come first in the log of an
    // operation that depends on it.
    const std::string powerRead = ReadStrobe(0x800) + ReadStrobe(0x800) + ReadStrobe(0x800);
    // A change reads one pin and writes its address with the new data: pin 17 holding 0x1 with LED
    // 2 added becomes 0x400 + 0x5 = 0x405. Changes to pin 20 drop bit 4 of what they read, the bit
    // that PowerControl raises to press the button. So 0x3c goes back as 0x2c under RAID LED mode
    // 5, and 0x1c becomes 0x2c when the button is disabled. The locate LED turned on clears bit 6
    // of pin 17, and the deep-sleep LED in mode 3 sets bit 7.
    RunCases({
        {"disk LED 2 on", ek7376, [](EBOX_HANDLE &h) { return h.LedDiskStatusControl(&h, 4, 2); },
         1, ReadStrobe(0x400) + WriteStrobe(0x405)},
        {"disk 5", ek7376, [](EBOX_HANDLE &h) { return h.LedDiskStatusControl(&h, 4, 5); }, 0, ""},
        {"disk -1", ek7376, [](EBOX_HANDLE &h) { return h.LedDiskStatusControl(&h, 4, -1); }, 0,
         ""},
        {"fan 1", ek7376, [](EBOX_HANDLE &h) { return h.FanControl(&h, 1); }, 1,
         ReadStrobe(0x1000) + WriteStrobe(0x102f)},
        {"fan 10", ek7376, [](EBOX_HANDLE &h) { return h.FanControl(&h, 10); }, 0, ""},
        {"RAID LED mode 5", ek7376, [](EBOX_HANDLE &h) { return h.LedRaidReadyControl(&h, 5); }, 1,
         ReadStrobe(0x1000) + WriteStrobe(0x102c)},
        {"locate LED",
         {"9705", "EK7376", "17=0x40\n"},
         [](EBOX_HANDLE &h) { return h.LedDiskLight(&h, 1); },
         1,
         ReadStrobe(0x400) + WriteStrobe(0x400)},
        {"deep-sleep LED", ek7376, [](EBOX_HANDLE &h) { return h.DeepSleepLedCtl(&h, 3); }, 1,
         ReadStrobe(0x400) + WriteStrobe(0x481)},
        {"button disabled by 2 sets bit 5 only",
         {"9705", "EK7376", "20=0x1c\n"},
         [](EBOX_HANDLE &h) { return h.PowerBtnDisableSet(&h, 2); },
         1,
         ReadStrobe(0x1000) + ReadStrobe(0x1000) + WriteStrobe(0x102c)},
        {"buzzer pulse",
         {"9705", "EK7376rp", "17=0x1\n"},
         [](EBOX_HANDLE &h) { return h.PsuBuzzerMute(&h); },
         1,
         ReadStrobe(0x400) + WriteStrobe(0x401) + WriteStrobe(0x421) + WriteStrobe(0x401),
         {10, 10}},
        {"power off when off: nothing",
         {"9705", "EK7376", "18=0x0\n"},
         [](EBOX_HANDLE &h) { return h.PowerControl(&h, 0); },
         0,
         powerRead},
        {"power off: held 7 s",
         {"9705", "EK7376", "18=0x20\n"},
         [](EBOX_HANDLE &h) { return h.PowerControl(&h, 0); },
         1,
         powerRead + WriteStrobe(0x1010) + WriteStrobe(0x1000),
         {7000000}},
        {"fan errors", ek7376, [](EBOX_HANDLE &h) { return h.WhichFanErr(&h, nullptr); }, 0xA,
         powerRead + ReadStrobe(0x800)},
        {"fan speed 4",
         {"9705", "EK7374", "18=0x20\n20=0x2\n"},
         [](EBOX_HANDLE &h) { return h.FanSpeedGet(&h); },
         4,
         powerRead + powerRead + ReadStrobe(0x800) + ReadStrobe(0x1000)},
        {"switch mode",
         {"9705", "EK7376", "19=0x1\n"},
         [](EBOX_HANDLE &h) { return h.SwitchModeGet(&h); },
         1,
         ReadStrobe(0xc00)},
        {"supplies",
         {"9705", "EK7376rp", "18=0xe0\n"},
         [](EBOX_HANDLE &h) {
             // The reading 0xe0 holds the power bit 0x20 and one bit for each supply, 0x40 and
             // 0x80, which come out as the mask 3.
             int bits = 0;
             const int n = h.RedundantPowerStatGet(&h, &bits);
             return n * 10 + bits;
         },
         23,
         powerRead + ReadStrobe(0x800)},
    });
}

// While error_handle says yes, neither a command nor a read may reach the chip, so the expected
// logs are empty. The callers still get an answer, and it differs by operation: the power and
// buzzer changes report 1, the locate LED 0, the switch mode -2 and the fan speed 6. A result of 1
// is thus no proof that anything was driven.
TEST(EBoxChip, HostInErrorHandlingIsNeverDriven)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    const Chip chip3 = {"3xxx", "EK7377rp", k3xxxOn, "yes"};
    const Chip chip9 = {"9705", "EK7376rp", "18=0x20\n", "yes"};
    RunCases({
        {"3xxx disk LEDs", chip3, [](EBOX_HANDLE &h) { return h.LedDiskStatusAllControl(&h, 4); },
         1, ""},
        {"3xxx power", chip3, [](EBOX_HANDLE &h) { return h.PowerControl(&h, 0); }, 1, ""},
        {"3xxx buzzer", chip3, [](EBOX_HANDLE &h) { return h.PsuBuzzerMute(&h); }, 1, ""},
        {"3xxx fan speed", chip3, [](EBOX_HANDLE &h) { return h.FanSpeedGet(&h); }, 6, ""},
        {"9705 power", chip9, [](EBOX_HANDLE &h) { return h.PowerControl(&h, 0); }, 1, ""},
        {"9705 locate LED", chip9, [](EBOX_HANDLE &h) { return h.LedDiskLight(&h, 1); }, 0, ""},
        {"9705 switch mode", chip9, [](EBOX_HANDLE &h) { return h.SwitchModeGet(&h); }, -2, ""},
        {"9705 power state", chip9, [](EBOX_HANDLE &h) { return h.IsPowerOn(&h, nullptr); }, 1, ""},
        {"9705 supplies", chip9,
         [](EBOX_HANDLE &h) {
             // Starts at 5 so that a call which left it alone would add 5 to the sum; the return
             // value and the mask together must make 0xFF.
             int bits = 5;
             return h.RedundantPowerStatGet(&h, &bits) + bits;
         },
         0xFF, ""},
    });
}

TEST(EBoxChip, PowerOffHoldsTheButtonSevenSeconds)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    WithChip({"3xxx", "EQ879", "4=0x0\n"}, [](EBOX_HANDLE &h, BoardRoot &, BoardRecorder &r) {
        // Lets the waits really pass, which makes this case last seven seconds; the tables above
        // check only the length that was asked for.
        r.realSleep = true;
        timespec start;
        timespec end;
        // The monotonic clock does not jump when the system time is set, so the measured span is
        // the real one.
        clock_gettime(CLOCK_MONOTONIC, &start);
        EXPECT_EQ(1, h.PowerControl(&h, 0));
        clock_gettime(CLOCK_MONOTONIC, &end);
        EXPECT_GE(end.tv_sec - start.tv_sec + (end.tv_nsec - start.tv_nsec) / 1e9, 7.0);
        EXPECT_EQ("w 0x200\nr\nw 0x40\nw 0x0\n", GpioLog());
    });
}

TEST(EBoxChip, AnotherHolderOfTheSemaphoreBlocksAChange)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    WithChip({"3xxx", "EQ879", k3xxxOn}, [](EBOX_HANDLE &h, BoardRoot &, BoardRecorder &) {
        // Carries one byte from the child once it holds the semaphore. Without this handshake the
        // parent could take the semaphore first and measure no delay.
        int ready[2];
        ASSERT_EQ(0, pipe(ready));
        // Flushes the output buffers before the fork, so that the child does not start with a copy
        // of pending text.
        fflush(nullptr);
        const pid_t holder = fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            // Takes one from the semaphore and records the undo with the kernel, which makes the
            // child's exit the release.
            sembuf take = {0, -1, SEM_UNDO};
            semop(h.Semid, &take, 1);
            (void)!write(ready[1], "x", 1);
            usleep(500 * 1000);
            _exit(0); // SEM_UNDO gives the semaphore back
        }
        char c;
        // Blocks until the byte arrives, so the timing starts while the semaphore is taken.
        ASSERT_EQ(1, read(ready[0], &c, 1));
        timespec start;
        timespec end;
        clock_gettime(CLOCK_MONOTONIC, &start);
        EXPECT_EQ(1, h.LedDiskStatusAllControl(&h, 4));
        clock_gettime(CLOCK_MONOTONIC, &end);
        // The child holds on for 0.5 s after sending the byte, and the clock starts a little later
        // than that; the limit of 0.4 s leaves room for the difference.
        EXPECT_GE(end.tv_sec - start.tv_sec + (end.tv_nsec - start.tv_nsec) / 1e9, 0.4);
        waitpid(holder, nullptr, 0);
        // The log holds one full sequence, which shows that the change went through as usual after
        // the wait.
        EXPECT_EQ(std::string(kWordRead) + "w 0xc1f\n", GpioLog());
    });
}

} // namespace

namespace {

// An EK7377 unit of two chips (hosts 3 and 5, three disk slots each), both
// served by the stand-in; host 5 may be in error handling.
std::string UnitChipInfo(const char *emid, const char *list, const char *errorHandle)
{
    // Both hosts get the same model, sata_host and port_no, and they differ in EMID, disk list and
    // error state.
    return PmInfo({{"deviceid", "0x3726"},
                   {"vendorid", "0x1095"},
                   {"EMID", emid},
                   {"Unique", "EK7377"},
                   {"vemo_device_list", list},
                   {"error_handle", errorHandle},
                   {"sata_host", "ata5"},
                   {"port_no", "1"}});
}

// Runs before the chroot, hence rootPath in the pins file. EMID 0 is the first chip with disks 0
// to 2 of the unit, EMID 1 the second with disks 3 to 5.
void TwoChipUnit(BoardRoot &root, const std::string &rootPath, const char *errorHandle5)
{
    auto info = UnitChipInfo;
    root.AddFuseHost("/sys/class/scsi_host/host3", info("0", "/dev/sdga,/dev/sdgb,/dev/sdgc", "no"),
                     "3xxx");
    root.AddFuseHost("/sys/class/scsi_host/host5",
                     info("1", "/dev/sdgd,/dev/sdge,/dev/sdgf", errorHandle5), "3xxx");
    // Zero on pin 6 reads as power on with no LED lit, so the word written later holds nothing but
    // the requested change.
    vemotest::WriteFile(rootPath + "/fuse/host5/pins", "6=0x0\n4=0x0\n5=0x0\n");
}

TEST(EBoxUnit, OperationsReachTheRightChip)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InEBoxRoot(
        [](BoardRoot &root, const std::string &path) { TwoChipUnit(root, path, "no"); },
        [](BoardRoot &, BoardRecorder &) {
            EBOX_HOST_INFO *pList = nullptr;
            // Two hosts come back as one list entry, whose handle then speaks for both chips.
            ASSERT_EQ(1, VEMOEBoxHostInfoEnum(&pList));
            // Refers into the list, so it must not be used once the list has been freed at the
            // end.
            EBOX_HANDLE &unit = pList->handle;
            vemotest::WriteFile("/fuse/host3/log", "");
            vemotest::WriteFile("/fuse/host5/log", "");
            EXPECT_EQ(6, unit.MaxDiskGet(&unit));
            // Disk 4 of the unit is disk 1 of the second chip; a
            // further chip's status pin is 6.
            EXPECT_EQ(1, unit.LedDiskStatusControl(&unit, 4, 4));
            EXPECT_EQ("", vemotest::ReadFile("/fuse/host3/log"));
            // Disk 4 less the three of the first chip is disk 1, which sets bit 1: w 0x2. Status
            // pin 6 is addressed as 6 * 0x80 = 0x300, in the place where the first chip would use
            // 0x180.
            EXPECT_EQ("w 0x300\nr\nw 0x200\nr\nw 0x280\nr\nw 0x2\n",
                      vemotest::ReadFile("/fuse/host5/log"));
            // Six disks are numbered 0 to 5, so 6 is the first one out of range.
            EXPECT_EQ(0, unit.LedDiskStatusControl(&unit, 4, 6));
            char list[512] = "";
            EXPECT_EQ(1, unit.DeviceListGet(&unit, list, sizeof(list)));
            EXPECT_STREQ("/dev/sdga,/dev/sdgb,/dev/sdgc,/dev/sdgd,/dev/sdge,/dev/sdgf", list);
            // One byte less than the size just accepted is refused, although the list itself is
            // far shorter than either.
            EXPECT_EQ(0, unit.DeviceListGet(&unit, list, 511));
            // Lists that fill the buffer are cut with the terminator inside it.
            const std::string longList = "/dev/" + std::string(490, 'x');
            // Changed after the enumeration, and the next call sees it, so the list is read from
            // the host at each call. The first chip's part with its comma takes 30 characters and
            // the new one 495, together 525 and more than the 511 that fit.
            vemotest::WriteFile("/fuse/host5/info", UnitChipInfo("1", longList.c_str(), "no"));
            char full[512];
            memset(full, 0, sizeof(full));
            EXPECT_EQ(1, unit.DeviceListGet(&unit, full, sizeof(full)));
            EXPECT_EQ(511u, strlen(full));
            // These 38 characters are the 30 of the first chip, then /dev/ and three of the x's,
            // which shows that the cut falls at the end and not between the two lists.
            EXPECT_EQ("/dev/sdga,/dev/sdgb,/dev/sdgc,/dev/xxx", std::string(full).substr(0, 38));
            // Starts at a value that is neither answer, so the 0 below must have been written by
            // the call.
            int inError = 7;
            EXPECT_EQ(1, unit.HostErrorGet(&unit, &inError));
            EXPECT_EQ(0, inError);
            EXPECT_STREQ("Vemora-EK7377", unit.UniqueGet(&unit));
            EXPECT_EQ(1, unit.Wait(&unit));
            VEMOEBoxHostInfoFree(pList);
        });
}

// The unit is enumerated while both hosts are well, and the error state is switched on afterwards.
// The handle must therefore ask the host again at each operation instead of keeping what it
// learned at enumeration.
TEST(EBoxUnit, SecondChipInErrorHandling)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InEBoxRoot([](BoardRoot &root, const std::string &path) { TwoChipUnit(root, path, "no"); },
               [](BoardRoot &root, BoardRecorder &) {
                   EBOX_HOST_INFO *pList = nullptr;
                   ASSERT_EQ(1, VEMOEBoxHostInfoEnum(&pList));
                   EBOX_HANDLE &unit = pList->handle;
                   vemotest::WriteFile("/fuse/host5/info",
                                       UnitChipInfo("1", "/dev/sdgd,/dev/sdge,/dev/sdgf", "yes"));
                   int inError = 0;
                   EXPECT_EQ(1, unit.HostErrorGet(&unit, &inError));
                   // One chip in error is enough to mark the whole unit, although host 3 still
                   // reports no.
                   EXPECT_EQ(1, inError);
                   // Still reports 1, as a single chip in error handling does for the same
                   // operation.
                   EXPECT_EQ(1, unit.LedDiskStatusAllControl(&unit, 3));
                   // The in-error chip tells no disk count.
                   root.Log();
                   // The count fails as a whole instead of returning the three disks of the
                   // healthy chip, which a caller could take for the size of the unit.
                   EXPECT_EQ(-1, unit.MaxDiskGet(&unit));
                   EXPECT_NE(std::string::npos,
                             root.Log().find("failed to get disk number of host 5"));
                   VEMOEBoxHostInfoFree(pList);
               });
}

} // namespace
