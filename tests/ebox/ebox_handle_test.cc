// Control handles of expansion-unit hosts: the operation slots by chip
// family, host kind and model, and the host's System V semaphore.
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <time.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/vlibc_err.h"
#include "ebox/ebox_internal.h"
#include "tests/ebox/ebox_fixture.h"
#include "tests/support/host_needs.h"

using vemotest::AddHost;
using vemotest::BoardRecorder;
using vemotest::BoardRoot;
using vemotest::InEBoxRoot;
using vemotest::PmInfo;
using vemotest::TempDir;

namespace {

// Absolute and ending in a slash, because file names are appended to it directly. The path leads
// into the fake tree only once the test root has been entered, so setup callbacks, which get the
// root as a prefix, can't use it.
const char kHostDir[] = "/sys/class/scsi_host/host7/";

// Replaces the whole info file, so one entered root can serve many models in a row. Call it from
// the body of a test and not from its setup, since the path carries no root prefix. The one listed
// disk keeps the device list from being empty, which would refuse the handle.
void WriteHost7(const std::string &deviceId, const std::string &emid, const std::string &unique)
{
    vemotest::WriteFile(std::string(kHostDir) + "vemo_pm_info",
                        PmInfo({{"deviceid", deviceId},
                                {"vendorid", "0x1095"},
                                {"EMID", emid},
                                {"Unique", unique},
                                {"vemo_device_list", "/dev/sdqa"},
                                {"error_handle", "no"}}));
}

// Leaves host7 with an empty info text. The tests fill it through WriteHost7 before they ask for a
// handle.
void EmptyHost7(BoardRoot &, const std::string &root) { AddHost(root, "host7", ""); }

using Ptr = void (*)();
// Brings function pointers of different signatures to one type so that they can be stored in a
// table and compared. A null slot stays null through the cast. The result is for comparison only:
// calling through it with the wrong signature would be undefined behaviour.
template <typename F>
Ptr P(F f)
{
    return reinterpret_cast<Ptr>(f);
}

// One cell of the slot table: the implementation, or (when `only` names
// models) that implementation on those models and `otherwise` on the rest.
struct Cell {
    // A cell written as {} in the table comes from here and expects a null slot for whichever
    // model is asked.
    Cell() = default;
    Cell(Ptr i) : impl(i) {}
    // Leaving out the last argument means that models outside the list must have a null slot.
    Cell(Ptr i, std::vector<std::string> o, Ptr other = nullptr)
        : impl(i), only(std::move(o)), otherwise(other)
    {}
    Ptr impl = nullptr;
    std::vector<std::string> only;
    Ptr otherwise = nullptr;
    // Names are compared whole, so EK7377 doesn't match EK7377rp. In the lead 3xxx cell of
    // WhichFanErr, EQ879 is listed and gives the sampling function, while EK675 falls through to
    // the retry one. In RedundantPowerStatGet the same EK675 gives null, as that cell has no
    // second function.
    Ptr For(const std::string &model) const
    {
        if (only.empty()) {
            return impl;
        }
        for (const std::string &m : only) {
            if (m == model) {
                return impl;
            }
        }
        return otherwise;
    }
};

// Rows are filled by position, so the order of the four cells matters: 3xxx leader, 3xxx further
// host, 9705 leader, 9705 further host. Swapping two fields would still compile and silently test
// the wrong column.
struct Row {
    const char *slot;
    Ptr (*get)(const EBOX_HANDLE &);
    Cell lead3xxx, further3xxx, lead9705, further9705;
};

// Expands to two initialisers, the slot's name and a lambda that reads that slot, which fill the
// first two fields of a Row. The lambda captures nothing, so it converts to the plain function
// pointer the field needs.
#define SLOT(name) #name, [](const EBOX_HANDLE &h) { return P(h.name); }

// These models get the 3826 power-button and switch functions by their name, not by the device id:
// the table test expects them for EQ879 under 0x3726 just as under 3826.
const std::vector<std::string> k3826 = {"EQ879", "EQ379", "EK678"};
const std::vector<std::string> kSampling = {"EK7377", "EK7377rp", "EQ7377", "EQ879", "EK678"};
// A further host, one whose EMID isn't 0, has slots only if its model is in the list of its
// family. For other models the handle is still built, but with all tabled slots null.
const std::vector<std::string> k3xxxFurther = {"EK7377", "EK7377rp", "EQ7377"};
const std::vector<std::string> k9705Further = {"EK7376", "EK7376rp", "EK7374",  "EK7374rp",
                                               "EQ7378", "EQ7337",   "EQ7378II"};

// The table of the handle's slots, column by column.
const std::vector<Row> &SlotTable()
{
    // Built at the first call and shared afterwards, so returning a reference is fine. A null cell
    // is an expectation as firm as a function: a slot that gets filled where the table has {}
    // fails the test.
    static const std::vector<Row> rows = {
        {SLOT(GpioAddressGet),
         {P(VEMOEBox3xxxGpioAddressGet)},
         {P(VEMOEBox3xxxGpioAddressGet)},
         {P(VEMOEBox9705GpioAddressGet)},
         {P(VEMOEBox9705GpioAddressGet)}},
        {SLOT(GpioValueEncode), {}, {}, {}, {}},
        {SLOT(ReadGpio),
         {P(VEMOEBox3xxxReadGpio)},
         {P(VEMOEBox3xxxReadGpio)},
         {P(VEMOEBox9705ReadGpio)},
         {P(VEMOEBox9705ReadGpio)}},
        {SLOT(WriteGpio),
         {P(VEMOEBox3xxxWriteGpio)},
         {P(VEMOEBox3xxxWriteGpio)},
         {P(VEMOEBox9705WriteGpio)},
         {P(VEMOEBox9705WriteGpio)}},
        {SLOT(IsPowerOn),
         {P(VEMOEBox3xxxIsPowerOn)},
         {P(VEMOEBox3xxxIsPowerOn)},
         {P(VEMOEBox9705IsPowerOn)},
         {P(VEMOEBox9705IsPowerOn)}},
        {SLOT(WhichFanErr),
         {P(VEMOEBox3xxxWhichFanErrSampling), kSampling, P(VEMOEBox3xxxWhichFanErrRetry)},
         {},
         {P(VEMOEBox9705WhichFanErr)},
         {}},
        {SLOT(FanSpeedGet), {P(VEMOEBox3xxxFanSpeedGet)}, {}, {P(VEMOEBox9705FanSpeedGet)}, {}},
        {SLOT(UniqueGet),
         {P(VEMOEBox3xxxUniqueGet)},
         {P(VEMOEBox3xxxUniqueGet)},
         {P(VEMOEBox9705UniqueGet)},
         {P(VEMOEBox9705UniqueGet)}},
        {SLOT(PowerControl), {P(VEMOEBox3xxxPowerControl)}, {}, {P(VEMOEBox9705PowerControl)}, {}},
        {SLOT(LedRaidReadyControl),
         {P(VEMOEBox3xxxLedRaidReadyControl)},
         {},
         {P(VEMOEBox9705LedRaidReadyControl)},
         {}},
        {SLOT(LedDiskStatusControl),
         {P(VEMOEBox3xxxLedDiskStatusControl)},
         {P(VEMOEBox3xxxLedDiskStatusControl)},
         {P(VEMOEBox9705LedDiskStatusControl)},
         {P(VEMOEBox9705LedDiskStatusControl)}},
        {SLOT(LedDiskStatusAllControl),
         {P(VEMOEBox3xxxLedDiskStatusAllControl)},
         {P(VEMOEBox3xxxLedDiskStatusAllControl)},
         {P(VEMOEBox9705LedDiskStatusAllControl)},
         {P(VEMOEBox9705LedDiskStatusAllControl)}},
        {SLOT(FanControl), {P(VEMOEBox3xxxFanControl)}, {}, {P(VEMOEBox9705FanControl)}, {}},
        {SLOT(VendorIdGet),
         {P(VEMOEBoxVendorIdGet)},
         {P(VEMOEBoxVendorIdGet)},
         {P(VEMOEBoxVendorIdGet)},
         {P(VEMOEBoxVendorIdGet)}},
        {SLOT(DeviceIdGet),
         {P(VEMOEBoxDeviceIdGet)},
         {P(VEMOEBoxDeviceIdGet)},
         {P(VEMOEBoxDeviceIdGet)},
         {P(VEMOEBoxDeviceIdGet)}},
        {SLOT(RedundantPowerStatGet),
         {P(VEMOEBox3xxxRedundantPowerStatGet), {"EK7377rp"}},
         {},
         {P(VEMOEBox9705RedundantPowerStatGet), {"EK7376rp", "EK7374rp"}},
         {}},
        {SLOT(DeviceListGet),
         {P(VEMOEBoxDeviceListGet)},
         {P(VEMOEBoxDeviceListGet)},
         {P(VEMOEBoxDeviceListGet)},
         {P(VEMOEBoxDeviceListGet)}},
        {SLOT(HostErrorGet),
         {P(VEMOEBoxHostInfoErrorProcessGet)},
         {P(VEMOEBoxHostInfoErrorProcessGet)},
         {P(VEMOEBoxHostInfoErrorProcessGet)},
         {P(VEMOEBoxHostInfoErrorProcessGet)}},
        {SLOT(DeviceListExists),
         {P(VEMOEBoxDeviceListExists)},
         {P(VEMOEBoxDeviceListExists)},
         {P(VEMOEBoxDeviceListExists)},
         {P(VEMOEBoxDeviceListExists)}},
        {SLOT(MaxDiskGet),
         {P(VEMOEBoxMaxDiskGet)},
         {P(VEMOEBoxMaxDiskGet)},
         {P(VEMOEBoxMaxDiskGet)},
         {P(VEMOEBoxMaxDiskGet)}},
        {SLOT(FanNumGet), {P(VEMOEBoxFanNumGet)}, {}, {P(VEMOEBoxFanNumGet)}, {}},
        {SLOT(Wait),
         {P(VEMOEBoxSemWait)},
         {P(VEMOEBoxSemWait)},
         {P(VEMOEBoxSemWait)},
         {P(VEMOEBoxSemWait)}},
        {SLOT(Signal),
         {P(VEMOEBoxSemSignal)},
         {P(VEMOEBoxSemSignal)},
         {P(VEMOEBoxSemSignal)},
         {P(VEMOEBoxSemSignal)}},
        {SLOT(PsuBuzzerMute),
         {P(VEMOEBox3xxxPsuBuzzerMute), {"EK7377rp"}},
         {},
         {P(VEMOEBox9705PsuBuzzerMute), {"EK7376rp", "EK7374rp"}},
         {}},
        {SLOT(PowerBtnDisableSet),
         {P(VEMOEBox3826PowerBtnDisableSet), k3826},
         {},
         {P(VEMOEBox9705PowerBtnDisableSet)},
         {}},
        {SLOT(IsPowerBtnDisabled),
         {P(VEMOEBox3826IsPowerBtnDisabled), k3826},
         {},
         {P(VEMOEBox9705IsPowerBtnDisabled)},
         {}},
        {SLOT(IsSupportPowerBtnDisable), {}, {}, {}, {}},
        {SLOT(SwitchModeGet),
         {P(VEMOEBox3826SwitchModeGet), k3826},
         {},
         {P(VEMOEBox9705SwitchModeGet)},
         {}},
        {SLOT(DeepSleepLedCtl), {}, {}, {P(VEMOEBox9705DeepSleepLedCtl)}, {}},
        {SLOT(LedDiskLight), {}, {}, {P(VEMOEBox9705LedDiskLight)}, {P(VEMOEBox9705LedDiskLight)}},
    };
    return rows;
}

// Builds one handle for each mix of three device ids, two EMIDs and 21 model words, 126 in all,
// and compares 30 slots of each with the table. EK9999 stands for a word that no list names.
TEST(EBoxHandle, SlotsFollowTheFamilyTable)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    const std::vector<std::string> models = {
        "EK675",    "EK6",    "EQ875", "EQ879", "EQ8",    "EQ7377",   "EK7377rp",
        "EK7377",   "EQ379",  "EK678", "EK679", "EK7376", "EK7376rp", "EK7374",
        "EK7374rp", "EQ7378", "EQ874", "EK671", "EQ7337", "EQ7378II", "EK9999"};
    struct Family {
        const char *deviceId;
        bool is9705;
    };
    // The id is accepted with and without the 0x prefix. Both 3xxx ids are checked against the
    // same two columns.
    const Family families[] = {{"0x3726", false}, {"3826", false}, {"0x9705", true}};
    // Pins the size of the table, so adding or removing a row means changing this number as well.
    ASSERT_EQ(30u, SlotTable().size());
    InEBoxRoot(EmptyHost7, [&](BoardRoot &, BoardRecorder &) {
        for (const Family &family : families) {
            for (const char *emid : {"0", "1"}) {
                // EMID 0 marks the leading chip of a unit; the test uses 1 for a further one.
                const bool leader = emid[0] == '0';
                for (const std::string &model : models) {
                    // Names the combination in a failure message, which otherwise would show only
                    // two addresses and the slot.
                    SCOPED_TRACE(std::string(family.deviceId) + " EMID " + emid + " " + model);
                    WriteHost7(family.deviceId, emid, model);
                    EBOX_HANDLE handle;
                    ASSERT_EQ(1, VEMOEBoxHandleGet(kHostDir, &handle, 7));
                    EXPECT_STREQ("/sys/class/scsi_host/host7/vemo_pm_gpio", handle.szGpioPath);
                    EXPECT_STREQ("/sys/class/scsi_host/host7/vemo_pm_info", handle.szInfoPath);
                    EXPECT_EQ(7, handle.hostIndex);
                    // Zero is a valid System V semaphore id, so the test is for not negative
                    // rather than for positive.
                    EXPECT_GE(handle.Semid, 0);
                    // A host handle comes back unlinked. Chains of chips are made by the unit
                    // handle and the enumeration.
                    EXPECT_EQ(nullptr, handle.pNext);
                    const std::vector<std::string> &furtherModels =
                        family.is9705 ? k9705Further : k3xxxFurther;
                    bool furtherKnown = false;
                    for (const std::string &m : furtherModels) {
                        furtherKnown = furtherKnown || m == model;
                    }
                    for (const Row &row : SlotTable()) {
                        const Cell &cell = family.is9705
                                               ? (leader ? row.lead9705 : row.further9705)
                                               : (leader ? row.lead3xxx : row.further3xxx);
                        // The condition groups as (leader || furtherKnown). With 0x3726, EMID 1
                        // and EQ879 the model isn't in k3xxxFurther, so null is expected even for
                        // ReadGpio, whose further cell holds a function. With EMID 0 the same
                        // model takes the lead column.
                        const Ptr expected = leader || furtherKnown ? cell.For(model) : nullptr;
                        EXPECT_EQ(expected, row.get(handle)) << row.slot;
                    }
                }
            }
        }
    });
}

// Checks which device ids lead to which family, using ReadGpio as the sign of the family, and then
// the inputs for which no handle is given.
TEST(EBoxHandle, FamilyAndRefusals)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    struct Case {
        const char *deviceId;
        int built;
        Ptr read;
    };
    // An id that names both chips, 3726/9705, counts as 3xxx, so the order in which the families
    // are tried matters. An id that names neither gives 0.
    const Case cases[] = {
        {"0x3726", 1, P(VEMOEBox3xxxReadGpio)},
        {"0x3826", 1, P(VEMOEBox3xxxReadGpio)},
        {"0x9705", 1, P(VEMOEBox9705ReadGpio)},
        {"3726/9705", 1, P(VEMOEBox3xxxReadGpio)},
        {"1234", 0, nullptr},
    };
    InEBoxRoot(EmptyHost7, [&](BoardRoot &, BoardRecorder &recorder) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.deviceId);
            WriteHost7(c.deviceId, "0", "EQ879");
            EBOX_HANDLE handle;
            ASSERT_EQ(c.built, VEMOEBoxHandleGet(kHostDir, &handle, 7));
            // After a refusal the contents of the handle are not looked at; the tests rely only on
            // the return value.
            if (c.built) {
                EXPECT_EQ(c.read, P(handle.ReadGpio));
            }
        }
        EBOX_HANDLE handle;
        // An unreadable key or an empty device list refuses the handle.
        vemotest::WriteFile(std::string(kHostDir) + "vemo_pm_info",
                            "deviceid=3726\nEMID=0\nvemo_device_list=/dev/sdqa\n");
        // The file above has no Unique line; its device id and disk list alone would do.
        EXPECT_EQ(0, VEMOEBoxHandleGet(kHostDir, &handle, 7));
        vemotest::WriteFile(std::string(kHostDir) + "vemo_pm_info",
                            "deviceid=3726\nEMID=0\nUnique=EQ879\nvemo_device_list=\"\"\n");
        // Here the key is present but its value is just a pair of quotes, which counts as an empty
        // list.
        EXPECT_EQ(0, VEMOEBoxHandleGet(kHostDir, &handle, 7));
        EXPECT_EQ(0, VEMOEBoxHandleGet(nullptr, &handle, 7));
    });
    // So does a board without expansion units.
    InEBoxRoot(EmptyHost7, [&](BoardRoot &, BoardRecorder &recorder) {
        // A yes from the board is remembered once given, so the no has to be set before the first
        // question, in a run of its own.
        recorder.EBoxAnswer(0);
        WriteHost7("3726", "0", "EQ879");
        EBOX_HANDLE handle;
        EXPECT_EQ(0, VEMOEBoxHandleGet(kHostDir, &handle, 7));
        EXPECT_EQ(0, VEMOEBoxHostCheck(kHostDir));
    });
}

// A unit handle is a front for the chips linked behind it. The test goes through its life: get the
// unit, build the chip in pNext, call through the unit, and free the chain.
TEST(EBoxHandle, UnitHandleForwardsEverySlotButTheEncoder)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InEBoxRoot(EmptyHost7, [](BoardRoot &, BoardRecorder &) {
        WriteHost7("0x9705", "0", "EK7376");
        EBOX_HANDLE unit;
        ASSERT_EQ(1, VEMOEBoxUnitHandleGet(kHostDir, &unit, 7));
        // The call supplies the structure for the first chip but doesn't fill it as a host handle;
        // that is left to the caller, who does it below with VEMOEBoxHandleGet.
        ASSERT_NE(nullptr, unit.pNext);
        for (const Row &row : SlotTable()) {
            // IsSupportPowerBtnDisable is null in host handles but must be set here, so the
            // encoder is the only slot of the table that may be null in a unit.
            if (std::string(row.slot) == "GpioValueEncode") {
                EXPECT_EQ(nullptr, row.get(unit));
            } else {
                EXPECT_NE(nullptr, row.get(unit)) << row.slot;
            }
        }
        // Some slots hold the same function as a host handle, while the device list has one of its
        // own for units.
        EXPECT_EQ(P(VEMOEBoxVendorIdGet), P(unit.VendorIdGet));
        EXPECT_EQ(P(VEMOEBoxUnitDeviceListGet), P(unit.DeviceListGet));
        // Until its caller builds the chip, the unit knows no model.
        EXPECT_STREQ("Unknown", unit.UniqueGet(&unit));
        EXPECT_EQ(-1, unit.IsSupportPowerBtnDisable(nullptr));
        // Builds the chip in place, in the structure the unit already points to. From here on
        // calls through the unit find a model.
        ASSERT_EQ(1, VEMOEBoxHandleGet(kHostDir, unit.pNext, 7));
        EXPECT_STREQ("Vemora-EK7376", unit.UniqueGet(&unit));
        // The semaphore belongs to the host number, 7 for both calls, so the unit and its leading
        // chip share one lock.
        EXPECT_EQ(unit.Semid, unit.pNext->Semid);
        EXPECT_EQ(1, unit.IsSupportPowerBtnDisable(&unit));
        // Starts at pNext because the unit itself is a local variable and must not be freed. The
        // pointer is stale afterwards, and the last call below is judged by its result alone.
        VEMOEBoxHandleListFree(unit.pNext);
        WriteHost7("0x1234", "0", "EK7376");
        EXPECT_EQ(0, VEMOEBoxUnitHandleGet(kHostDir, &unit, 7));
    });
}

TEST(EBoxModels, NamesDisksAndFans)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    struct Case {
        const char *deviceId;
        const char *unique;
        const char *name;
        int maxDisk;
        int fanNum;
    };
    // Each family knows its own models. EK679 under 3726 and EK675 under 9705 still get a handle,
    // but their name is Unknown and both sizes are -1, so callers must be ready for a negative
    // count.
    const Case cases[] = {
        {"3726", "EQ879", "Vemora-EQ879", 5, 2},       {"3726", "EQ8", "Vemora-EQ8", 5, 1},
        {"3726", "EK679", "Unknown", -1, -1},          {"3726", "EQ379", "Vemora-EQ379", 2, 1},
        {"9705", "EK7374rp", "Vemora-EK7374rp", 3, 3}, {"9705", "EK671", "Vemora-EK671", 4, 3},
        {"9705", "EQ7378II", "Vemora-EQ7378II", 3, 2}, {"9705", "EK675", "Unknown", -1, -1},
    };
    InEBoxRoot(EmptyHost7, [&](BoardRoot &, BoardRecorder &) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.unique);
            WriteHost7(c.deviceId, "0", c.unique);
            EBOX_HANDLE handle;
            ASSERT_EQ(1, VEMOEBoxHandleGet(kHostDir, &handle, 7));
            EXPECT_STREQ(c.name, handle.UniqueGet(&handle));
            EXPECT_EQ(c.maxDisk, handle.MaxDiskGet(&handle));
            EXPECT_EQ(c.fanNum, handle.FanNumGet(&handle));
        }
        // A leading part of a longer name takes that row; a longer word none.
        EXPECT_EQ(5, VEMOIEBoxModelMaxDisk("Vemora-EQ87"));
        EXPECT_EQ(-1, VEMOIEBoxModelMaxDisk("Vemora-EQ8799"));
        EXPECT_STREQ("Unknown", VEMOEBox3xxxUniqueGet(nullptr));
        EXPECT_STREQ("Unknown", VEMOEBox9705UniqueGet(nullptr));
        EXPECT_EQ(0x0D00, VLIBCErrGet());
        // A host in error handling tells no model sizes.
        vemotest::WriteFile(std::string(kHostDir) + "vemo_pm_info",
                            PmInfo({{"deviceid", "3726"},
                                    {"vendorid", "1"},
                                    {"EMID", "0"},
                                    {"Unique", "EQ879"},
                                    {"vemo_device_list", "/dev/sdqa"},
                                    {"error_handle", "yes"}}));
        EBOX_HANDLE handle;
        ASSERT_EQ(1, VEMOEBoxHandleGet(kHostDir, &handle, 7));
        // The same model gave 5 above. With error_handle at yes the handle is still built and only
        // the size is withheld.
        EXPECT_EQ(-1, handle.MaxDiskGet(&handle));
    });
}

// Reads the value without changing it. A failed call gives -1, which can't be mistaken for the 0
// or 1 the tests expect.
int SemValue(int semid) { return semctl(semid, 0, GETVAL); }

TEST(EBoxSemaphore, KeyModeAndValue)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InEBoxRoot(EmptyHost7, [](BoardRoot &, BoardRecorder &) {
        WriteHost7("3726", "0", "EQ879");
        EBOX_HANDLE handle;
        ASSERT_EQ(1, VEMOEBoxHandleGet(kHostDir, &handle, 7));
        // The key is a fixed base plus the host index: 0x10953726 + 7 = 0x1095372D. Without
        // IPC_CREAT semget only looks a set up, so the match proves that the handle made it under
        // this key.
        EXPECT_EQ(handle.Semid, semget(0x10953726 + 7, 1, 0));
        semid_ds ds = {};
        ASSERT_EQ(0, semctl(handle.Semid, 0, IPC_STAT, &ds));
        // The mask keeps the nine permission bits. Read and write for all lets processes of
        // different users share the lock.
        EXPECT_EQ(0666u, ds.sem_perm.mode & 0777u);
        EXPECT_EQ(1ul, ds.sem_nsems);
        // A new semaphore starts at 1, meaning free. Wait takes it to 0 and Signal brings it back
        // to 1, so the two calls have to be paired.
        EXPECT_EQ(1, SemValue(handle.Semid));
        EXPECT_EQ(1, handle.Wait(&handle));
        EXPECT_EQ(0, SemValue(handle.Semid));
        EXPECT_EQ(1, handle.Signal(&handle));
        EXPECT_EQ(1, SemValue(handle.Semid));

        // A set that exists already is taken as it is.
        const int existing = semget(0x10953726 + 8, 1, IPC_CREAT | IPC_EXCL | 0600);
        ASSERT_GE(existing, 0);
        ASSERT_EQ(0, semctl(existing, 0, SETVAL, 0));
        EBOX_HANDLE other;
        // The directory is still that of host7; the index argument alone picks the semaphore. No
        // Wait is tried on this handle, since at value 0 it could block.
        ASSERT_EQ(1, VEMOEBoxHandleGet(kHostDir, &other, 8));
        EXPECT_EQ(existing, other.Semid);
        EXPECT_EQ(0, SemValue(existing));
    });
}

TEST(EBoxSemaphore, FailedCreateIsRetriedByWait)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    TempDir dir;
    // Sets the root up by hand instead of through InEBoxRoot, because the semaphore limit has to
    // be lowered before the root is entered.
    vemotest::InBoardIsolation([&] {
        BoardRoot root(dir.path());
        root.Setup();
        AddHost(dir.path(), "host7", "");
        // No semaphore set can be made in this IPC namespace until the
        // limit is raised again through the descriptor kept here.
        int semFd = open("/proc/sys/kernel/sem", O_RDWR);
        ASSERT_GE(semFd, 0);
        // Zero-filled and read one byte short, so the text stays terminated and strlen gives the
        // right length when it is written back.
        char limits[128] = "";
        ASSERT_GT(pread(semFd, limits, sizeof(limits) - 1, 0), 0);
        // The last of the four numbers is the limit on semaphore sets, here 0. The length 23
        // counts the text with its newline and must follow any change to it.
        ASSERT_GT(pwrite(semFd, "32000 1024000000 500 0\n", 23, 0), 0);
        root.Enter();
        BoardRecorder recorder;
        recorder.Install();
        recorder.EBoxAnswer(1);
        WriteHost7("3726", "0", "EQ879");
        EBOX_HANDLE handle;
        // A missing semaphore doesn't refuse the handle. It is returned with Semid at -1, and the
        // failure shows only in the log.
        ASSERT_EQ(1, VEMOEBoxHandleGet(kHostDir, &handle, 7));
        EXPECT_EQ(-1, handle.Semid);
        EXPECT_NE(std::string::npos, root.Log().find("init public member Semid fail"));
        // Wait sees no semaphore, tries to make one and fails again while the limit is 0, so it
        // returns 0 and the caller doesn't hold the lock.
        EXPECT_EQ(0, handle.Wait(&handle));
        EXPECT_NE(std::string::npos, root.Log().find("VEMOEBox3xxxSemGet fail"));
        ASSERT_GT(pwrite(semFd, limits, strlen(limits), 0), 0);
        // With the old limit back, the same handle recovers: Wait makes the set, stores its id in
        // the handle and takes it from 1 to 0 in one call.
        EXPECT_EQ(1, handle.Wait(&handle));
        EXPECT_GE(handle.Semid, 0);
        EXPECT_EQ(0, SemValue(handle.Semid));
        EXPECT_EQ(1, handle.Signal(&handle));
    });
}

} // namespace
