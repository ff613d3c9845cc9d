// The disk layer's name routines and record lists: pure functions of their
// arguments, run under the sanitizers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/vlibc_err.h"
#include "disk/vemo_disk.h"
#include "external/vemo_external.h"
#include "tests/core/alloc_fail.h"

namespace {

// Checks the routines that turn disk names into indexes, partition numbers and bare names, and the
// linked list of disk records. The name tests are tables whose rows are fed to one or two
// routines, with the return value and the output buffer compared. The list tests make records with
// Record, hand them to VEMODiskInfoListPush and read the list back through Paths. A record belongs
// to the list once the push succeeds and stays the caller's when it fails, which decides who frees
// it.
TEST(DiskNames, NameToIndex)
{
    struct Case {
        const char *name;
        int index;
    };
    // Letters count as digits from a=1 to z=26, and the total less one is the index: sdba gives
    // 2*26+1-1 = 52. Without the sd prefix the whole name is counted, so hd gives 8*26+4-1 = 211.
    // The letters of sdfxshrxx total 2^31, which passes the range of an int before the subtraction
    // although the index just fits.
    const Case cases[] = {
        {"sda", 0},
        {"sdz", 25},
        {"sdaa", 26},
        {"sdaz", 51},
        {"sdba", 52},
        {"/dev/sdb", 1},
        {"/dev/sdc3", 2},
        {"sd1", -1},
        {"sd", -1},
        {"", -1},
        {"hd", 211},
        {"sdzzzzzz", 321272405},
        {"sdfxshrxx", 2147483647}, // the largest index of an int
        {"sdfxshrxy", -1},
        {"vemoboot1", -1},
        {"isda", 171132},
        {"sdaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(VEMODiskNameToIndex(c.name), c.index) << c.name;
    }
    EXPECT_EQ(VEMODiskNameToIndex(nullptr), -1);
}

TEST(DiskNames, PartitionCutsAndNumbers)
{
    struct Case {
        const char *path;
        const char *disk;  // VEMODiskPartitionNumRemove
        int partition;     // VEMODiskPartitionNumGet
        const char *whole; // its disk part
    };
    // The two routines part ways on sdc0 and md0: the removal cuts the digit and returns 0, while
    // the number routine reports partition 0 and keeps the name whole. In nvc1p2 both cut the p
    // together with the 2, because the digit before the mark belongs to the disk.
    const Case cases[] = {
        {"/dev/sdc12", "/dev/sdc", 12, "/dev/sdc"},
        {"sdc", "sdc", 0, "sdc"},
        {"sdc0", "sdc", 0, "sdc0"}, // no partition 0: the name stays whole
        {"md0", "md", 0, "md0"},
        {"nvc1p2", "nvc1", 2, "nvc1"},
        {"nvc1", "nvc1", 0, "nvc1"},
        {"mmcblk0p1", "mmcblk0", 1, "mmcblk0"},
        {"mmcblk0p", "mmcblk0p", -1, "mmcblk0"}, // a mark without a number
        {"sysd3p2", "sysd3", 2, "sysd3"},
        {"/dev/vemoboot1", "/dev/vemoboot", 1, "/dev/vemoboot"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        char disk[32];
        EXPECT_EQ(VEMODiskPartitionNumRemove(c.path, disk, sizeof(disk)), 0);
        EXPECT_STREQ(disk, c.disk);
        char whole[32];
        EXPECT_EQ(VEMODiskPartitionNumGet(c.path, whole, sizeof(whole)), c.partition);
        EXPECT_STREQ(whole, c.whole);
    }
}

TEST(DiskNames, PartitionRoutinesRefuseBadArguments)
{
    char buf[32];
    // Thirty-two characters need 33 bytes with the terminator, one more than buf has, so the
    // removal refuses the path instead of cutting it.
    const std::string path32(32, 'a');
    EXPECT_EQ(VEMODiskPartitionNumRemove(path32.c_str(), buf, sizeof(buf)), -1);
    EXPECT_EQ(VEMODiskPartitionNumRemove(nullptr, buf, sizeof(buf)), -1);
    EXPECT_EQ(VEMODiskPartitionNumRemove("sda1", buf, 0), -1);

    // Clears the error first, so that the code checked below comes from the call in between.
    VLIBCErrSet(0, "", 0);
    EXPECT_EQ(VEMODiskPartitionNumGet("sda1", buf, 0), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PARAM);
    EXPECT_EQ(VEMODiskPartitionNumGet(nullptr, buf, sizeof(buf)), -1);
    EXPECT_EQ(VEMODiskPartitionNumGet("", buf, sizeof(buf)), -1);

    // A path longer than the buffer is cut to it, never past it.
    char small[8];
    // With a size of 6, the text /dev/ and its terminator fill bytes 0 to 5, and small[6] is the
    // first byte that must keep this filler.
    memset(small, 'X', sizeof(small));
    EXPECT_EQ(VEMODiskPartitionNumGet("/dev/sdabcdefgh", small, 6), -1);
    EXPECT_STREQ(small, "/dev/");
    EXPECT_EQ(small[6], 'X');
}

TEST(DiskNames, DeviceNameAndPartition)
{
    struct Case {
        const char *name;
        int partition;
        const char *bare;
    };
    const Case cases[] = {
        {"nvme0n1p1", 1, "nvme0n1"},
        {"md0", 0, "md0"},
        {"/dev/sda10", 10, "sda"},
        {"isda3", 3, "isda"},
        {"dm-0", 0, "dm-0"},
        {"/dev/sdc2", 2, "sdc"},
        {"loop0", 0, "loo"}, // a 'p' in the name is taken as the mark
        {"p1", -1, ""},      // no name before the mark
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char bare[32];
        EXPECT_EQ(VEMODevPartitionGet(c.name, bare, sizeof(bare)), c.partition);
        EXPECT_STREQ(bare, c.bare);
    }
    char bare[32];
    EXPECT_EQ(VEMODevPartitionGet("", bare, sizeof(bare)), -1);
    VLIBCErrSet(0, "", 0);
    EXPECT_EQ(VEMODevPartitionGet(nullptr, bare, sizeof(bare)), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_PARAM);

    // The path has 9 characters and a terminator, so the size of 9 tried next fails although sdc
    // alone would need 4 bytes.
    EXPECT_EQ(VEMODevNameGet("/dev/sdc2", bare, sizeof(bare)), 0);
    EXPECT_STREQ(bare, "sdc");
    // The buffer must hold the whole path, not only the name.
    EXPECT_EQ(VEMODevNameGet("/dev/sdc2", bare, 9), -1);
    EXPECT_EQ(VEMODevNameGet(std::string(32, 'a').c_str(), bare, sizeof(bare)), -1);
}

TEST(DiskNames, ContainersAndCardNames)
{
    // Indexed by port type, with -1 for a type that is refused. The twelve entries must keep step
    // with the loop's last type, 11.
    const int containers[] = {-1, 1, 8, 2, 4, -1, -1, 32, 4, 4, -1, 128};
    for (int type = 0; type <= 11; type++) {
        // No container has this value, so finding it again shows that a refused type leaves the
        // output alone.
        int container = -7;
        const int rc = VEMODiskPortToContainer(type, &container);
        EXPECT_EQ(rc, containers[type] < 0 ? -1 : 0) << type;
        EXPECT_EQ(container, containers[type] < 0 ? -7 : containers[type]) << type;
    }
    EXPECT_STREQ(VEMOM2AdapterCardModelName(0), "CA3R4");
    EXPECT_STREQ(VEMOM2AdapterCardModelName(2), "Q75C35-J7");
    EXPECT_STREQ(VEMOM2AdapterCardModelName(4), "ON-BOARD");
    EXPECT_EQ(VEMOM2AdapterCardModelName(5), nullptr);
    EXPECT_EQ(VEMOM2AdapterCardModelName(-1), nullptr);
    EXPECT_EQ(VEMOM2AdapterCardModelIdGet("sdb"), M2_CARD_UNKNOWN);
    EXPECT_EQ(VEMOM2AdapterCardModelIdGetByPath(nullptr), M2_CARD_UNKNOWN);
}

DISK_INFO *Record(const char *devPath)
{
    // Comes from calloc so that a record the list did not take can be given to free, as the last
    // test does.
    DISK_INFO *p = static_cast<DISK_INFO *>(calloc(1, sizeof(DISK_INFO)));
    snprintf(p->szDevPath, sizeof(p->szDevPath), "%s", devPath);
    return p;
}

std::vector<std::string> Paths(const DISK_INFO_LIST *list)
{
    std::vector<std::string> out;
    for (; list; list = list->next) {
        // An entry without a record would show up as (none) and break the comparison with the
        // expected paths.
        out.push_back(list->pDisk ? list->pDisk->szDevPath : "(none)");
    }
    return out;
}

TEST(DiskRecordList, FilteringSysdFreesTheRemovedRecords)
{
    DISK_INFO_LIST *list = nullptr;
    // The sysd paths stand at the head, in the middle and at the tail, so removal has to relink
    // the list at all three places.
    for (const char *p : {"/dev/sysd1", "/dev/sda", "/dev/sysd0", "/dev/sdb", "/dev/sysd2"}) {
        VEMODiskInfoListPush(&list, Record(p));
    }
    VEMODiskInfoListPush(&list, nullptr);
    VEMODiskInfoListPush(nullptr, nullptr);
    // Three records match the filter, yet the expected result is 2, which equals the number of
    // entries that stay. Those keep the order in which they were pushed.
    EXPECT_EQ(VEMODiskInfoListRemoveIf(&list, VEMODiskListFilterSysd), 2);
    EXPECT_EQ(Paths(list), (std::vector<std::string>{"/dev/sda", "/dev/sdb"}));
    // Without a filter the result is 0 although two entries are on the list, so 0 does not mean an
    // empty list.
    EXPECT_EQ(VEMODiskInfoListRemoveIf(&list, nullptr), 0);
    EXPECT_EQ(VEMODiskInfoListRemoveIf(nullptr, VEMODiskListFilterSysd), 0);
    // Everything left is freed with the list (the leak checker watches).
    VEMODiskInfoListFree(list);
    VEMODiskInfoListFree(nullptr);

    // The answer has three values, and both 1 (a sysd path) and 2 (another disk) are true in a
    // plain condition.
    EXPECT_EQ(VEMODiskSysdCheck(nullptr), 0);
    EXPECT_EQ(VEMODiskSysdCheck("/dev/sysd0"), 1);
    EXPECT_EQ(VEMODiskSysdCheck("/dev/sda"), 2);
    EXPECT_STREQ(VEMODiskDevPrefixSkip("/dev/sda"), "sda");
    EXPECT_STREQ(VEMODiskDevPrefixSkip("sda"), "sda");
    EXPECT_EQ(VEMODiskDevPrefixSkip(nullptr), nullptr);
}

TEST(DiskRecordList, PushWithoutMemoryHandsTheRecordBack)
{
    SKIP_WITHOUT_ALLOC_FAIL();
    DISK_INFO_LIST *list = nullptr;
    ASSERT_EQ(VEMODiskInfoListPush(&list, Record("/dev/sda")), 0);
    // Made before allocations start to fail, since Record needs memory itself.
    DISK_INFO *pDisk = Record("/dev/sdb");
    AllocFailAfter(0);
    const int rc = VEMODiskInfoListPush(&list, pDisk);
    // Switched off before the checks, because Paths builds strings and a vector.
    AllocFailOff();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(Paths(list), (std::vector<std::string>{"/dev/sda"}));
    free(pDisk); // still the caller's
    EXPECT_EQ(VEMODiskInfoListPush(&list, nullptr), -1);
    VEMODiskInfoListFree(list);
}

} // namespace
