// Enumeration and merge of expansion-unit hosts, the unit name of a disk
// and the board's answer, over a fake sysfs.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <string>
#include <vector>

#include "disk/vemo_disk.h"
#include "disk/vemo_disk_db.h"
#include "ebox/vemo_ebox.h"
#include "tests/ebox/ebox_fixture.h"
#include "tests/support/host_needs.h"

using vemotest::AddHost;
using vemotest::BoardRecorder;
using vemotest::BoardRoot;
using vemotest::InEBoxRoot;
using vemotest::PmInfo;

namespace {

// A four-chip EK7377 unit (hosts 3-6, EMIDs 0, 2, 1, 3; host 6 cabled to
// another SATA host but on the same port) and an EQ879 unit (host 7), an
// ordinary SATA host (host0) and a host that is no expansion unit (host1).
void TwoUnits(BoardRoot &, const std::string &root)
{
    // Makes the info of one EK7377 chip. Only what differs between the four is passed in; model
    // and port number are the same for them all.
    auto chip = [](const char *emid, const char *list, const char *sataHost) {
        return std::map<std::string, std::string>{{"deviceid", "0x3726"},
                                                  {"vendorid", "0x1095"},
                                                  {"EMID", emid},
                                                  {"Unique", "EK7377"},
                                                  {"vemo_device_list", list},
                                                  {"error_handle", "no"},
                                                  {"sata_host", sataHost},
                                                  {"port_no", "1"}};
    };
    // The host numbers run 3, 4, 5, 6 but the EMIDs 0, 2, 1, 3, and the disk letters follow the
    // EMIDs. A merge that kept host order would thus give a wrong chip chain and a wrong disk
    // list.
    AddHost(root, "host3", PmInfo(chip("0", "/dev/sdga,/dev/sdgb,/dev/sdgc", "ata5")));
    AddHost(root, "host4", PmInfo(chip("2", "/dev/sdgg,/dev/sdgh,/dev/sdgi", "ata5")));
    AddHost(root, "host5", PmInfo(chip("1", "/dev/sdgd,/dev/sdge,/dev/sdgf", "ata5")));
    AddHost(root, "host6", PmInfo(chip("3", "/dev/sdgj,/dev/sdgk,/dev/sdgl", "ata9")));
    // This host alone has the deepsleep_support key, so the two units also show what is reported
    // when the key is absent.
    AddHost(root, "host7",
            PmInfo({{"deviceid", "0x3826"},
                    {"vendorid", "0x1095"},
                    {"EMID", "0"},
                    {"Unique", "EQ879"},
                    {"vemo_device_list", "/dev/sdqa,/dev/sdqb"},
                    {"sata_host", "ata7"},
                    {"port_no", "2"},
                    {"deepsleep_support", "yes"}}));
    // A host directory without an info file, as an ordinary SATA controller has; the enumeration
    // must pass over it.
    vemotest::Sh("mkdir -p '" + root + "/sys/class/scsi_host/host0'");
    // Apart from its device id this info would do for a leader, so the id is the reason it is left
    // out.
    AddHost(root, "host1",
            PmInfo({{"deviceid", "0x1234"},
                    {"EMID", "0"},
                    {"Unique", "EQ879"},
                    {"vemo_device_list", "/dev/sdza"}}));
    // The order is the reverse of the host order: sdq comes first and sdg second. The EQ879 unit
    // therefore gets number 1 and the EK7377 unit number 2.
    vemotest::WriteFile(root + "/tmp/eunitseq", "eunitseq=\"sdq,sdg\"\n");
}

// Starts at pNext since the handle inside the record stands for the unit itself; the chips hang
// behind it.
std::vector<int> ChipHosts(const EBOX_HOST_INFO *pUnit)
{
    std::vector<int> hosts;
    for (const EBOX_HANDLE *pChip = pUnit->handle.pNext; pChip != nullptr; pChip = pChip->pNext) {
        hosts.push_back(pChip->hostIndex);
    }
    return hosts;
}

// Joins the merged list with commas, so that order and contents can be checked in one comparison.
std::string DevList(const EBOX_HOST_INFO *pUnit)
{
    char text[1024] = "";
    VLIBCSzListDump2Str(pUnit->pDevList, ",", text, sizeof(text));
    return text;
}

// The buffer begins with a marker, so a lookup that fails can be seen to leave it alone. The
// position is handed out separately because it is the return value of the lookup: counted from 0
// over the merged list, -1 if the disk isn't in it.
std::string UnitName(const char *dev, EBOX_HOST_INFO *pList, int *pPosition)
{
    char name[32] = "untouched";
    *pPosition = VEMOEBoxDevUnitNameGet(dev, name, sizeof(name), pList);
    return name;
}

// Five chips in two units must come back as two records, with disks, sequence numbers and sleep
// support gathered per unit.
TEST(EBoxHosts, TwoUnitsMergeInEmidOrder)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InEBoxRoot(TwoUnits, [](BoardRoot &, BoardRecorder &) {
        EBOX_HOST_INFO *pList = nullptr;
        ASSERT_EQ(2, VEMOEBoxHostInfoEnum(&pList));
        EBOX_HOST_INFO *pEk = pList;
        EBOX_HOST_INFO *pEq = pList->pNext;
        // Stops the test before pEq is read in case the second record is missing.
        ASSERT_NE(nullptr, pEq);
        EXPECT_EQ(nullptr, pEq->pNext);
        EXPECT_EQ(3, pEk->hostNo);
        EXPECT_EQ("/sys/class/scsi_host/host3/", std::string(pEk->szSysPath));
        // Hosts 3, 5, 4, 6 have EMIDs 0, 1, 2, 3. Host 6 is included although its sata_host
        // differs from that of the leader.
        EXPECT_EQ((std::vector<int>{3, 5, 4, 6}), ChipHosts(pEk));
        EXPECT_EQ("/dev/sdga,/dev/sdgb,/dev/sdgc,/dev/sdgd,/dev/sdge,/dev/sdgf,"
                  "/dev/sdgg,/dev/sdgh,/dev/sdgi,/dev/sdgj,/dev/sdgk,/dev/sdgl",
                  DevList(pEk));
        // The sdg disks match the second entry of the sequence file.
        EXPECT_EQ(2, pEk->unitSeq);
        EXPECT_EQ(0, pEk->deepSleepSupport);
        EXPECT_EQ(std::vector<int>{7}, ChipHosts(pEq));
        EXPECT_EQ(1, pEq->unitSeq);
        EXPECT_EQ(1, pEq->deepSleepSupport);
        EXPECT_EQ("0x3826", std::string(pEq->szDeviceId));

        int position = 0;
        EXPECT_EQ("EK7377-2", UnitName("/dev/sdgb", pList, &position));
        EXPECT_EQ(1, position);
        // The fourth chip comes after three chips of three disks, and sdgk is its second disk: 9 +
        // 1 = 10. The position thus counts across the whole unit, not within one chip.
        EXPECT_EQ("EK7377-2", UnitName("/dev/sdgk", pList, &position));
        EXPECT_EQ(10, position);
        EXPECT_EQ("EQ879-1", UnitName("/dev/sdqb", pList, &position));
        EXPECT_EQ(1, position);
        EXPECT_EQ("untouched", UnitName("/dev/sdz", pList, &position));
        EXPECT_EQ(-1, position);
        // The lookup compares full device paths, so the bare name isn't found though the disk is
        // in the list.
        EXPECT_EQ("untouched", UnitName("sdqb", pList, &position));
        VEMOEBoxHostInfoFree(pList);
    });
}

// The name of the one disk of a one-chip unit (host 7), by what the
// sequence file in /tmp is and by the model word.
TEST(EBoxHosts, UnitNameBySequenceFileAndModelWord)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    using Plant = std::function<void(const std::string &)>;
    // Returns a plant function that keeps only the pointer to the text. The text has to live until
    // the function runs, which string literals and the seq array below do.
    auto seqFile = [](const char *text) {
        return [text](const std::string &r) { vemotest::WriteFile(r + "/tmp/eunitseq", text); };
    };
    struct Case {
        const char *name;
        const char *unique;
        const char *list;
        Plant plant;
        const char *expected;
    };
    const char seq[] = "eunitseq=sdg,sdq\n";
    // The number in the name is the place of the matching entry, counted from 1: sdq is second in
    // sdg,sdq, which gives 2. With no usable file it is 1, and with a usable file that doesn't
    // name the unit 0. A list that starts with a comma has an empty first entry and also ends at
    // 0. An unknown model changes the word but not the number.
    const Case cases[] = {
        {"no sequence file", "EQ879", "/dev/sdqa", [](const std::string &) {}, "EQ879-1"},
        {"garbled sequence file", "EQ879", "/dev/sdqa", seqFile("eunitseq\n=,,\n"), "EQ879-1"},
        {"no entry matches", "EQ879", "/dev/sdqa", seqFile("eunitseq=sdg\n"), "EQ879-0"},
        {"second entry", "EQ879", "/dev/sdqa", seqFile(seq), "EQ879-2"},
        {"list begins with a comma", "EQ879", ",/dev/sdqa", seqFile("eunitseq=sdq\n"), "EQ879-0"},
        {"unknown model word", "EK9999", "/dev/sdqa", seqFile(seq), "Unknown-2"},
        {"9705 word on a 3xxx chip", "EK679", "/dev/sdqa", [](const std::string &) {}, "Unknown-1"},
        // Only a regular file of root in /tmp is read.
        {"a link to root's file", "EQ879", "/dev/sdqa",
         [&](const std::string &r) {
             // The target is written without the root prefix, since it is resolved after the root
             // has been entered. Its text would give EQ879-2, so the expected 1 shows that the
             // link wasn't followed.
             vemotest::WriteFile(r + "/tmp/real", seq);
             ASSERT_EQ(0, symlink("/tmp/real", (r + "/tmp/eunitseq").c_str()));
         },
         "EQ879-1"},
        {"another user's file", "EQ879", "/dev/sdqa",
         [&](const std::string &r) {
             // Again the text itself would give 2; only the owner of the file makes it count as
             // absent.
             vemotest::WriteFile(r + "/tmp/eunitseq", seq);
             ASSERT_EQ(0, chown((r + "/tmp/eunitseq").c_str(), 1000, 1000));
         },
         "EQ879-1"},
        {"a FIFO", "EQ879", "/dev/sdqa",
         [](const std::string &r) { ASSERT_EQ(0, mkfifo((r + "/tmp/eunitseq").c_str(), 0666)); },
         "EQ879-1"},
    };
    // Each case gets a fresh root, so no sequence file or link from the case before is left in
    // /tmp.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InEBoxRoot(
            [&](BoardRoot &, const std::string &root) {
                // Carries no sata_host, port_no or error_handle, and the unit is still found, so a
                // one-chip unit doesn't depend on those keys.
                AddHost(root, "host7",
                        PmInfo({{"deviceid", "3726"},
                                {"vendorid", "1095"},
                                {"EMID", "0"},
                                {"Unique", c.unique},
                                {"vemo_device_list", c.list}}));
                c.plant(root);
            },
            [&](BoardRoot &, BoardRecorder &) {
                EBOX_HOST_INFO *pList = nullptr;
                ASSERT_EQ(1, VEMOEBoxHostInfoEnum(&pList));
                int position = -1;
                EXPECT_EQ(c.expected, UnitName("/dev/sdqa", pList, &position));
                VEMOEBoxHostInfoFree(pList);
            });
    }
}

// Without a chip of EMID 0 no unit can be formed. The call then counts 0 units but still hands out
// the records of the single hosts.
TEST(EBoxHosts, NoLeaderKeepsThePerHostRecords)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InEBoxRoot(
        [](BoardRoot &board, const std::string &root) {
            TwoUnits(board, root);
            // Only these two are leaders; host1 has EMID 0 as well but is no expansion unit. The
            // pattern relies on the quoted KEY="value" form of the info text.
            for (const char *host : {"host3", "host7"}) {
                vemotest::Sh("sed -i 's/EMID=\"0\"/EMID=\"9\"/' '" + root +
                             "/sys/class/scsi_host/" + host + "/vemo_pm_info'");
            }
        },
        [](BoardRoot &root, BoardRecorder &) {
            EBOX_HOST_INFO *pList = nullptr;
            // A result of 0 doesn't mean an empty list here, so a caller has to free the list
            // whatever the count.
            EXPECT_EQ(0, VEMOEBoxHostInfoEnum(&pList));
            int n = 0;
            for (EBOX_HOST_INFO *p = pList; p != nullptr; p = p->pNext) {
                ++n;
            }
            // The EK7377 chips get handles as further hosts; the EQ879 one
            // has no slots as a further host and is dropped.
            EXPECT_EQ(4, n);
            VEMOEBoxHostInfoFree(pList);
            EXPECT_EQ(-1, VEMOEBoxHostInfoEnum(nullptr));
        });
}

TEST(EBoxHosts, BoardAnswerDecides)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    struct Case {
        const char *name;
        int value;
        int err;
    };
    // Only the answer 1 counts as yes: another nonzero value is refused just like 0, and so is a
    // failed request.
    const Case refusals[] = {{"answer 0", 0, 0}, {"answer 3", 3, 0}, {"ENOTTY", 0, ENOTTY}};
    for (const Case &c : refusals) {
        SCOPED_TRACE(c.name);
        // The steps below end with a remembered yes, so each refusal needs a run of its own.
        InEBoxRoot(TwoUnits, [&](BoardRoot &, BoardRecorder &recorder) {
            recorder.EBoxAnswer(c.value, c.err);
            EBOX_HOST_INFO *pList = nullptr;
            EXPECT_EQ(0, VEMOEBoxHostInfoEnum(&pList));
            // When the board refuses, no records are made at all, unlike the case of hosts without
            // a leader.
            EXPECT_EQ(nullptr, pList);
            // A no is asked again; a yes is kept.
            const size_t asked = recorder.calls.size();
            EXPECT_EQ(0, VEMOEBoxIsSupported());
            EXPECT_EQ(asked + 1, recorder.calls.size());
            recorder.EBoxAnswer(1);
            EXPECT_EQ(1, VEMOEBoxIsSupported());
            recorder.EBoxAnswer(0);
            // The board now says no, but the earlier yes is used without asking. The two further
            // calls are thus the repeated no and the first yes.
            EXPECT_EQ(1, VEMOEBoxIsSupported());
            EXPECT_EQ(asked + 2, recorder.calls.size());
            EXPECT_EQ(0x80044B29UL, recorder.calls.back().request);
        });
    }
}

TEST(EBoxHosts, InfoReaders)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    struct Case {
        const char *errorHandle;
        int result;
        int inError;
        const char *log;
    };
    // The value needn't be exactly yes: "yes, resetting" also counts as being in error. A word
    // that is neither yes nor no fails the read, sets the flag to 0 and is logged.
    const Case cases[] = {
        {"no", 1, 0, ""},
        {"yes, resetting", 1, 1, ""},
        {"maybe", 0, 0, "value of [error_handle] is [maybe]. Not right"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.errorHandle);
        InEBoxRoot(
            [&](BoardRoot &, const std::string &root) {
                AddHost(root, "host2",
                        PmInfo({{"deviceid", "0x9705"},
                                {"EMID", "0"},
                                {"Unique", "EK7376"},
                                {"vemo_device_list", "/dev/sdba"},
                                {"error_handle", c.errorHandle}}));
            },
            [&](BoardRoot &root, BoardRecorder &) {
                EBOX_HANDLE handle;
                ASSERT_EQ(1, VEMOEBoxHandleGet("/sys/class/scsi_host/host2/", &handle, 2));
                // Reads off what was logged while the handle was built, so that the check below
                // looks at the messages of the error reader.
                root.Log();
                // Starts at 7, which is neither of the two answers, so the check proves that the
                // flag is written even when the call returns 0.
                int inError = 7;
                EXPECT_EQ(c.result, VEMOEBoxHostInfoErrorProcessGet(&handle, &inError));
                EXPECT_EQ(c.inError, inError);
                // An empty expected text is found in any log, so this line says something only for
                // the third case.
                EXPECT_NE(std::string::npos, root.Log().find(c.log));
                // The value 0x9705 would fit in 31 bytes, yet the call is refused and the buffer
                // left alone: the size is judged before the content. Callers have to bring at
                // least 32.
                char small[31] = "keep";
                EXPECT_EQ(0, VEMOEBoxDeviceIdGet(&handle, small, sizeof(small)));
                EXPECT_STREQ("keep", small);
                char buf[512];
                // Uses the full 32 bytes, so the 0 comes from the missing key and not from the
                // size.
                EXPECT_EQ(0, VEMOEBoxSataHostGet(&handle, buf, 32)); // key absent
                EXPECT_EQ(0, VEMOEBoxHostInfoDeviceEMIDGet(&handle, buf, 31));
                EXPECT_EQ(1, VEMOEBoxDeviceListExists(&handle));
            });
    }
}

// An EQ879 unit of disks sdra and sdrb; the first letter r is an
// expansion-unit port of the platform (bit 17 of the eSATA mask), sda and
// sdb are internal bays.
void LocatedUnit(BoardRoot &, const std::string &root)
{
    AddHost(root, "host7",
            PmInfo({{"deviceid", "0x3726"},
                    {"vendorid", "0x1095"},
                    {"EMID", "0"},
                    {"Unique", "EQ879"},
                    {"vemo_device_list", "/dev/sdra,/dev/sdrb"}}));
    // 0x30000 sets bits 16 and 17, the first letters q and r, and 0x3 sets bits 0 and 1, the disks
    // sda and sdb. Counted from 1, r is the 18th letter, which is where the slot number 18 in the
    // tests comes from.
    vemotest::WriteFile(root + "/etc.defaults/vemoinfo.conf",
                        "usbportcfg=\"0x100000\"\nesataportcfg=\"0x30000\"\n"
                        "internalportcfg=\"0x3\"\n");
}

// Runs either of the two locate functions. Text and result are kept apart because a call can
// succeed without writing a name.
std::string Located(int (*locate)(const char *, char *, int), const char *device, int *pResult)
{
    char host[32] = "keep";
    *pResult = locate(device, host, sizeof(host));
    return host;
}

TEST(EBoxHostLocation, UnitNameOrEnclosureFallback)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InEBoxRoot(LocatedUnit, [](BoardRoot &root, BoardRecorder &) {
        // Starts at a value that none of the checks expects, so a result that was not stored would
        // be noticed.
        int result = -2;
        EXPECT_EQ("EQ879-1", Located(VEMODiskLocateHostGet, "/dev/sdrb", &result));
        EXPECT_EQ(0, result);
        // Without "/dev/" the unit is still found.
        EXPECT_EQ("EQ879-1", Located(VEMODiskLocateHostGet, "sdra", &result));
        EXPECT_EQ(0, result);
        // A disk in an internal bay is a success without a name: 0 comes back and the buffer keeps
        // its text. Callers should therefore set the buffer before the call.
        EXPECT_EQ("keep", Located(VEMODiskLocateHostGet, "/dev/sda", &result));
        EXPECT_EQ(0, result);
        root.Log();
        EXPECT_EQ("keep", Located(VEMODiskLocateHostGet, "hda", &result));
        EXPECT_EQ(-1, result);
        EXPECT_NE(std::string::npos, root.Log().find("Failed to parse disk path"));
        char host[32] = "keep";
        // Mind the different return values: this function gives 1 for a found unit, whereas the
        // locate functions give 0 for success.
        EXPECT_EQ(1, VEMODiskEBoxNameGet("/dev/sdrb", host, sizeof(host)));
        EXPECT_EQ(-1, VEMODiskEBoxNameGet(nullptr, host, sizeof(host)));
        // The parse takes the position in the unit as the disk's index.
        DISK_PATH path = {};
        // The position in the unit counts from 0 but the index from 1, so sdrb at position 1
        // becomes index 2.
        ASSERT_EQ(0, VEMODiskPathParse("sdrb", &path));
        EXPECT_EQ(DISK_CONTAINER_EUNIT, path.container);
        EXPECT_EQ(2, path.index);
        EXPECT_EQ(18, path.slot);
        ASSERT_EQ(0, VEMODiskPathParse("/dev/sdra", &path));
        EXPECT_EQ(1, path.index);
    });
    // Same unit, but the board says no from the start. It needs its own run because the yes of the
    // first one would have been kept.
    InEBoxRoot(LocatedUnit, [](BoardRoot &root, BoardRecorder &recorder) {
        recorder.EBoxAnswer(0);
        char host[32] = "keep";
        EXPECT_EQ(-1, VEMODiskEBoxNameGet("/dev/sdrb", host, sizeof(host)));
        EXPECT_EQ(-1, VEMODiskEBoxNameGetAny("/dev/sdrb", host, sizeof(host)));
        EXPECT_STREQ("keep", host);
        root.Log();
        int result = -2;
        // Without a unit name the slot number is used, 18 for the letter r. The call still returns
        // 0; only the log tells that the unit lookup failed.
        EXPECT_EQ("Enclosure-18", Located(VEMODiskLocateHostGet, "/dev/sdrb", &result));
        EXPECT_EQ(0, result);
        EXPECT_NE(std::string::npos, root.Log().find("Failed to get ebox name of disk: /dev/sdrb"));
        // Every handle needs the board's yes, so the variant without the
        // board question finds no unit either.
        EXPECT_EQ("Enclosure-18", Located(VEMODiskLocateHostGetAny, "/dev/sdrb", &result));
        DISK_PATH path = {};
        ASSERT_EQ(0, VEMODiskPathParse("sdrb", &path));
        // The path is still parsed when the unit can't be found. Index 0 then means that the
        // position is unknown, since real ones start at 1.
        EXPECT_EQ(0, path.index);
    });
}

} // namespace

// The compatibility database of a disk by where it sits.
TEST(EBoxHostLocation, CompatibilityDatabaseOfAUnitOrHostDisk)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    struct Case {
        const char *device;
        const char *ability;
        const char *path;
    };
    // A disk in a unit takes the unit's model in lower case, EQ879 giving eq879; an internal disk
    // takes the host's model with _host added. With the ability set to yes, the unit disk uses the
    // host's database too.
    const Case cases[] = {
        {"/dev/sdrb", "no", "/db/eq879_v7.db"},
        {"/dev/sda", "no", "/db/model-x_host_v7.db"},
        {"/dev/sdrb", "yes", "/db/model-x_host_v7.db"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.device) + " ability " + c.ability);
        InEBoxRoot(
            [&](BoardRoot &board, const std::string &root) {
                LocatedUnit(board, root);
                // Replaces the configuration just written by LocatedUnit, so the port masks have
                // to be repeated here or sdr would no longer be a unit port. The spaces and
                // capitals in the model name check that it is trimmed and put in lower case.
                vemotest::WriteFile(root + "/etc.defaults/vemoinfo.conf",
                                    "usbportcfg=\"0x100000\"\nesataportcfg=\"0x30000\"\n"
                                    "internalportcfg=\"0x3\"\nupnpmodelname=\" MODEL-X \"\n"
                                    "support_vemodrive_ability=\"" +
                                        std::string(c.ability) + "\"\n");
            },
            [&](BoardRoot &, BoardRecorder &) {
                char path[64] = {};
                EXPECT_EQ(0,
                          VEMODiskCompatibilityDbPathBuild(c.device, "/db/", path, sizeof(path)));
                EXPECT_STREQ(c.path, path);
            });
    }
    // The configuration of LocatedUnit has no upnpmodelname, so no host database name can be
    // formed for an internal disk and the call fails.
    InEBoxRoot(LocatedUnit, [](BoardRoot &root, BoardRecorder &) {
        char path[64] = "keep";
        EXPECT_EQ(-1, VEMODiskCompatibilityDbPathGet("/dev/sda", path, sizeof(path)));
        EXPECT_NE(std::string::npos, root.Log().find("Failed to get value of upnpmodelname"));
    });
}
