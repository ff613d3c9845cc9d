/*
 * Checks the flash code from block arithmetic up to a whole msys patch and its rollback. Most
 * tests run in a fake root where regular files play the devices and a recorder answers the ioctl
 * requests, so they can compare file bytes, requested partition tables and log text. The code
 * under test works on globals: the device map, the patch table, the updater folder and the
 * erase-block size, which the tests fill before the call that reads them. The msys flow goes from
 * backup to patch info, patch and rollback, because the rollback and a missing image both draw on
 * the backups.
 */
#include <gtest/gtest.h>

#include <mtd/mtd-user.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mtd_fixture.h"
#include "tests/support/files.h"
#include "tests/support/host_needs.h"
#include "tests/support/progress_records.h"
#include "updater/updater_mtd.h"
#include "updater/updater_settings.h"

namespace {

using namespace vemotest;

// 64 KiB. Offsets and sizes are written as multiples of it, so the expected values can be read as
// block counts.
constexpr uint32_t kBlock = 65536;

UPDT_FIS_RECORD Fis(const char *name, uint32_t start, uint32_t size, uint32_t datalen = 0)
{
    // Zeroing the record first and copying at most one byte less than the field holds keeps the
    // name terminated, however long it is.
    UPDT_FIS_RECORD r = {};
    strncpy(r.name, name, sizeof(r.name) - 1);
    r.start = start;
    r.size = size;
    r.datalen = datalen;
    return r;
}

void MapSet(const std::vector<std::pair<const char *, const char *>> &pairs)
{
    // Clearing the whole map first drops the entries of an earlier setup, so a shorter list leaves
    // no stale names behind it.
    memset(gUPDTMtdDeviceMap, 0, sizeof(gUPDTMtdDeviceMap));
    for (size_t i = 0; i < pairs.size(); i++) {
        snprintf(gUPDTMtdDeviceMap[i].szName, sizeof(gUPDTMtdDeviceMap[i].szName), "%s",
                 pairs[i].first);
        snprintf(gUPDTMtdDeviceMap[i].szPath, sizeof(gUPDTMtdDeviceMap[i].szPath), "%s",
                 pairs[i].second);
    }
}

void TableSet(const std::vector<std::pair<const char *, const char *>> &entries)
{
    // The rows keep the pointers, not copies of the text, so the strings have to outlive the
    // table. Clearing also resets the sizes, balances and update flags of an earlier run.
    memset(gUPDTMtdPatchTable, 0, sizeof(gUPDTMtdPatchTable));
    for (size_t i = 0; i < entries.size(); i++) {
        gUPDTMtdPatchTable[i].part = entries[i].first;
        gUPDTMtdPatchTable[i].file = entries[i].second;
    }
}

void UpdaterDirSet(const char *dir) { snprintf(szUpdaterDir, sizeof(szUpdaterDir), "%s", dir); }

// ---- Moving erase blocks between partitions ----

PATCH_INFO Entry(const char *part, int32_t balance, uint32_t start, uint32_t size)
{
    // A positive balance counts the erase blocks a partition can spare, a negative one the blocks
    // it lacks. Fields not set here, such as resize and fneedupdate, start at 0.
    PATCH_INFO e = {};
    e.part = part;
    e.file = "img";
    e.start = start;
    e.size = size;
    e.balance = balance;
    return e;
}

TEST(AdjustPartitionSize, TakesBlocksFromTheRoomiestAndShiftsTheRest)
{
    gUPDTEraseBlockSize = kBlock;
    PATCH_INFO table[6] = {
        Entry("RedBoot", 0, 0, 4 * kBlock),          Entry("kernel", -2, 4 * kBlock, 4 * kBlock),
        Entry("ramdisk", 0, 8 * kBlock, 4 * kBlock), Entry("user", 3, 12 * kBlock, 8 * kBlock),
        Entry("config", 1, 20 * kBlock, 2 * kBlock), {},
    };
    // The kernel lacks 2 blocks. User has 3 spare and config 1, so the first block comes from
    // user, which drops to 2 and is still the roomiest, and the second comes from user as well. It
    // ends with balance 1 and resize -2.
    ASSERT_EQ(ErrUPDTAdjustPartitionSize(table, 5), 0);
    EXPECT_EQ(table[1].balance, 0);
    EXPECT_EQ(table[1].resize, 2);
    EXPECT_EQ(table[3].balance, 1);
    EXPECT_EQ(table[3].resize, -2);
    EXPECT_EQ(table[1].size, 6 * kBlock);
    EXPECT_EQ(table[1].start, 4 * kBlock);
    // The kernel keeps its start at block 4 and now ends at 10, so the ramdisk moves from 8 to 10
    // and user from 12 to 14. User is two blocks shorter and still ends at 20, which leaves config
    // in place.
    EXPECT_EQ(table[2].start, 10 * kBlock);
    EXPECT_EQ(table[2].size, 4 * kBlock);
    EXPECT_EQ(table[3].start, 14 * kBlock);
    EXPECT_EQ(table[3].size, 6 * kBlock);
    // The ramdisk keeps its size but has moved, so its contents must be written again at the new
    // offset, just like those of the two resized partitions.
    for (int i : {1, 2, 3}) {
        EXPECT_EQ(table[i].fneedupdate, 1u) << i;
    }
    EXPECT_EQ(table[0].fneedupdate, 0u);
    EXPECT_EQ(table[4].fneedupdate, 0u);
    EXPECT_EQ(table[4].start, 20 * kBlock);
    EXPECT_EQ(table[4].size, 2 * kBlock);
}

TEST(AdjustPartitionSize, FailsWithoutADonorThatMayGiveAndChangesNothing)
{
    gUPDTEraseBlockSize = kBlock;
    struct Case {
        const char *what;
        std::vector<PATCH_INFO> table;
    };
    // In the last case user can give 2 of the 3 blocks the kernel lacks. The call fails after
    // looking at a donor that does have room, so it shows that a partial redistribution does not
    // reach the caller's table.
    const std::vector<Case> cases = {
        {"no spare block", {Entry("kernel", -1, 0, kBlock), Entry("user", 0, kBlock, kBlock)}},
        {"only bookkeeping has room",
         {Entry("FIS directory", 5, 0, 8 * kBlock), Entry("kernel", -1, 0, kBlock),
          Entry("RedBoot Config", 4, 0, 8 * kBlock)}},
        {"only the boot loader has room",
         {Entry("RedBoot.msys", 5, 0, 8 * kBlock), Entry("kernel", -1, 0, kBlock)}},
        {"the room runs out", {Entry("kernel", -3, 0, kBlock), Entry("user", 2, kBlock, kBlock)}},
    };
    for (const Case &c : cases) {
        // The call gets a copy, and the case keeps the original for the comparison below.
        std::vector<PATCH_INFO> table = c.table;
        LogCaptureClear();
        EXPECT_EQ(ErrUPDTAdjustPartitionSize(table.data(), static_cast<int>(table.size())), -1)
            << c.what;
        EXPECT_TRUE(LogHas("negative balance")) << c.what;
        // Comparing whole entries also catches a changed resize or update flag, not just a moved
        // start or size.
        EXPECT_EQ(memcmp(table.data(), c.table.data(), table.size() * sizeof(PATCH_INFO)), 0)
            << c.what;
    }
}

TEST(AdjustPartitionSize, BookkeepingPartitionNeverDonatesEvenFirst)
{
    gUPDTEraseBlockSize = kBlock;
    PATCH_INFO table[3] = {Entry("vendor", 9, 0, 10 * kBlock), Entry("kernel", -1, 0, kBlock),
                           Entry("user", 1, kBlock, 2 * kBlock)};
    // Vendor has by far the most room and stands first, yet the block comes from user with its
    // single spare one. Choosing the first row as donor before testing its name would fail here.
    ASSERT_EQ(ErrUPDTAdjustPartitionSize(table, 3), 0);
    EXPECT_EQ(table[0].balance, 9);
    EXPECT_EQ(table[0].resize, 0);
    EXPECT_EQ(table[2].resize, -1);
}

// ---- Filling the working table, RedBoot layout ----

const UPDT_FIS_RECORD kRedBoot[] = {
    Fis("RedBoot", 0, 4 * kBlock, 1000),
    Fis("kernel", 4 * kBlock, 4 * kBlock, 5000),
    Fis("ramdisk", 8 * kBlock, 4 * kBlock, 6000),
    Fis("FIS directory", 12 * kBlock, kBlock),
};

// The appliance of the RedBoot tests: devices, map, images and geometry.
void RedBootAppliance(BoardRecorder &recorder, uint32_t erasesize = kBlock)
{
    // The handler outlives this function inside the recorder, so it holds the erase size by value.
    // Requests other than MEMGETINFO succeed without touching their argument.
    recorder.answer = [erasesize](unsigned long request, void *arg) {
        if (request == MEMGETINFO) {
            static_cast<mtd_info_user *>(arg)->erasesize = erasesize;
        }
        return 0;
    };
    MapSet({{"RedBoot", "/dev/mtd0"},
            {"kernel", "/dev/mtd1"},
            {"ramdisk", "/dev/mtd2"},
            {"FIS directory", "/dev/mtd7"}});
    for (const char *dev : {"/dev/mtd1", "/dev/mtd2", "/dev/mtd7"}) {
        WriteFile(dev, "");
    }
    std::string loader = Pattern(1000, 1);
    // Behind the loader's 1000 bytes the device reads 0xFF up to the end of its 4 blocks, as
    // erased flash does. A checksum over the whole device would therefore not match the image; the
    // comparison has to stop at the image's length.
    WriteFile("/dev/mtd0", loader + std::string(4 * kBlock - loader.size(), '\xFF'));
    mkdir("/upd", 0755);
    UpdaterDirSet("/upd");
    WriteFile("/upd/RedBoot.msys", loader);
    WriteFile("/upd/zImage", Pattern(131072, 2));
    // One byte more than two blocks, so the needed size must be rounded up to 3.
    WriteFile("/upd/rd.gz", Pattern(131073, 3));
    TableSet({{"RedBoot", "RedBoot.msys"}, {"kernel", "zImage"}, {"ramdisk", "rd.gz"}});
}

TEST(InitPatchInfo, BlocksBalancesAndTheUnchangedBootLoader)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InFlashRoot([](BoardRecorder &recorder) {
        RedBootAppliance(recorder);
        // A planted link at the scratch name is never followed.
        WriteFile("/tmp/victim", "keep");
        ASSERT_EQ(symlink("/tmp/victim", UPDT_MTD_SCRATCH), 0);
        ASSERT_EQ(UPDTInitPatchInfo(kRedBoot, 4), 0);
        EXPECT_EQ(gUPDTEraseBlockSize, kBlock);
        const PATCH_INFO *t = gUPDTMtdPatchTable;
        EXPECT_TRUE(LogHas("Skipping /upd/RedBoot.msys due to the checksum matches the given MTD "
                           "or one of white list checksums"));
        EXPECT_EQ(t[0].fneedupdate, 0u);
        EXPECT_EQ(t[0].datalen, 1000u);
        EXPECT_EQ(t[1].fneedupdate, 1u);
        EXPECT_EQ(t[1].datalen, 131072u);
        EXPECT_EQ(t[1].balance, 2); // 4 blocks, 2 needed
        EXPECT_EQ(t[2].datalen, 131073u);
        EXPECT_EQ(t[2].balance, 1); // 3 needed
        EXPECT_EQ(t[2].start, 8 * kBlock);
        EXPECT_EQ(ReadFile("/tmp/victim"), "keep");
        // The scratch name is gone after the call, and the link's target above still has its text.
        EXPECT_FALSE(PathExists(UPDT_MTD_SCRATCH));
        // The flash ends where the FIS directory does: it starts at block 12 and is one block
        // long, so 13 blocks of 0x10000 make 0xD0000.
        EXPECT_TRUE(LogHas("flashsize = 0x000D0000, eraseblock = 0x00010000"));
    });
}

TEST(InitPatchInfo, ChangedBootLoaderAndMissingImage)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InFlashRoot([](BoardRecorder &recorder) {
        RedBootAppliance(recorder);
        // Still 1000 bytes long, with a difference in the last byte alone, so comparing sizes
        // would not notice the change.
        WriteFile("/upd/RedBoot.msys", Pattern(999, 1) + "x");
        unlink("/upd/zImage");
        ASSERT_EQ(UPDTInitPatchInfo(kRedBoot, 4), 0);
        const PATCH_INFO *t = gUPDTMtdPatchTable;
        EXPECT_EQ(t[0].fneedupdate, 1u);
        EXPECT_EQ(t[0].datalen, 1000u);
        EXPECT_FALSE(LogHas("Skipping"));
        EXPECT_TRUE(LogHas("file [zImage] not included in the patch package "));
        EXPECT_EQ(t[1].fneedupdate, 0u);
        // Without an image the partition keeps the data length from its record, 5000, and is not
        // marked for writing.
        EXPECT_EQ(t[1].datalen, 5000u);
    });
}

TEST(InitPatchInfo, RefusesBadTablesAndGeometry)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    struct Case {
        const char *what;
        // Applied on top of a working appliance, so a case breaks one thing and the log text shows
        // that this very check refused the call.
        std::function<void(BoardRecorder &, std::vector<UPDT_FIS_RECORD> &)> change;
        const char *log;
    };
    const std::vector<Case> cases = {
        {"no records", [](BoardRecorder &, std::vector<UPDT_FIS_RECORD> &r) { r.clear(); },
         "parameter error "},
        {"erase-block size 0",
         [](BoardRecorder &rec, std::vector<UPDT_FIS_RECORD> &) { RedBootAppliance(rec, 0); },
         "gEraseBlockSize == 0"},
        {"no geometry",
         [](BoardRecorder &rec, std::vector<UPDT_FIS_RECORD> &) {
             rec.answer = [](unsigned long, void *) { return -1; };
         },
         "fail to get device info"},
        {"FIS directory of size 0",
         [](BoardRecorder &, std::vector<UPDT_FIS_RECORD> &r) { r[3].size = 0; }, "flashsize == 0"},
        {"unknown partition",
         [](BoardRecorder &, std::vector<UPDT_FIS_RECORD> &) {
             // The row at index 1 names a partition that none of the four records has.
             TableSet({{"kernel", "zImage"}, {"rootfs", "root.img"}});
         },
         "get idx of partition 1 [rootfs] fail"},
        {"images larger than the flash",
         [](BoardRecorder &, std::vector<UPDT_FIS_RECORD> &) {
             // The boot loader needs 1 block, the kernel 2 and this image 12. That makes the 15 of
             // the message, against 13 blocks in the flash.
             WriteFile("/upd/rd.gz", Pattern(12 * kBlock, 4));
         },
         "the binary size exceeds flash size limit(total = 15)"},
    };
    for (const Case &c : cases) {
        // The body runs in a child with its own root, so the files and globals a case changes are
        // gone before the next one starts.
        InFlashRoot([&](BoardRecorder &recorder) {
            RedBootAppliance(recorder);
            std::vector<UPDT_FIS_RECORD> records(std::begin(kRedBoot), std::end(kRedBoot));
            c.change(recorder, records);
            // The case without records passes a null pointer along with the count 0.
            EXPECT_EQ(UPDTInitPatchInfo(records.empty() ? nullptr : records.data(),
                                        static_cast<int>(records.size())),
                      -1)
                << c.what;
            EXPECT_TRUE(LogHas(c.log)) << c.what;
        });
    }
}

// ---- Backup, msys patch and rollback ----

TEST(BackupOldPartition, CopiesEachDeviceIntoAFolderWithABlank)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InFlashRoot([](BoardRecorder &) {
        // The file or folder "old" stands for leftovers of an earlier backup, which must be
        // removed. "/volume1/my" is what a shell would see if the blank in the path split it in
        // two, so a careless removal would take "keep" with it.
        ASSERT_EQ(system("mkdir -p '/volume1/my dir/b@ckup/old' /volume1/my/keep"), 0);
        UpdaterDirSet("/volume1/my dir");
        MapSet({{"RedBoot", "/dev/mtd0"}, {"kernel", "/dev/mtd1"}});
        WriteFile("/dev/mtd0", Pattern(40000, 5));
        WriteFile("/dev/mtd1", Pattern(70000, 6));
        const UPDT_FIS_RECORD records[] = {Fis("RedBoot", 0, kBlock),
                                           Fis("kernel", kBlock, kBlock)};
        std::vector<std::string> progress = ProgressRecordsWhile(
            "/tmp/update.progress", [&] { EXPECT_EQ(UPDTBackupOldPartition(records, 2), 0); });
        EXPECT_EQ(ReadFile("/volume1/my dir/b@ckup/mtd_RedBoot"), Pattern(40000, 5));
        EXPECT_EQ(ReadFile("/volume1/my dir/b@ckup/mtd_kernel"), Pattern(70000, 6));
        EXPECT_FALSE(PathExists("/volume1/my dir/b@ckup/old"));
        EXPECT_TRUE(PathExists("/volume1/my/keep"));
        // The watcher may see two quick records as one: it must see P:30 then
        // P:35, or P:35 alone, and nothing else.
        EXPECT_TRUE(progress == (std::vector<std::string>{"P:30", "P:35"}) ||
                    progress == (std::vector<std::string>{"P:35"}))
            << ::testing::PrintToString(progress);

        // Quotes and shell words in the folder are plain characters.
        ASSERT_EQ(mkdir("/volume1/it's $(touch x)", 0755), 0);
        UpdaterDirSet("/volume1/it's $(touch x)");
        ASSERT_EQ(UPDTBackupOldPartition(records, 2), 0);
        EXPECT_EQ(ReadFile("/volume1/it's $(touch x)/b@ckup/mtd_kernel"), Pattern(70000, 6));
        // A shell that expanded the folder's name would have run the touch and left this file.
        EXPECT_FALSE(PathExists("/x"));

        // The kernel is now missing from the map, so its record leads to no device and the backup
        // as a whole fails.
        MapSet({{"RedBoot", "/dev/mtd0"}});
        LogCaptureClear();
        EXPECT_EQ(UPDTBackupOldPartition(records, 2), -1);
        EXPECT_TRUE(LogHas("fail to get device path"));
    });
}

const char *const kMsysParts[UPDT_MSYS_PARTS] = {"RedBoot", "kernel", "ramdisk", "rootfs",
                                                 "user",    "conf",   "log",     "spare"};

// Eight msys partitions of 4 blocks each, their devices and backups.
std::vector<UPDT_FIS_RECORD> MsysAppliance()
{
    std::vector<UPDT_FIS_RECORD> records;
    for (int i = 0; i < UPDT_MSYS_PARTS; i++) {
        const uint32_t size = 4 * UPDT_MSYS_ERASE_BLOCK;
        // The partitions lie end to end, 4 blocks each. The data length of 100 bytes counts as one
        // needed block when a partition has no image, which leaves it 3 spare ones.
        records.push_back(Fis(kMsysParts[i], static_cast<uint32_t>(i) * size, size, 100));
        // The seed differs for each device, so contents restored to the wrong partition would be
        // noticed.
        WriteFile("/dev/mtd" + std::to_string(i), Pattern(size, 10 + i));
    }
    MapSet({});
    for (int i = 0; i < UPDT_MSYS_PARTS; i++) {
        snprintf(gUPDTMtdDeviceMap[i].szName, sizeof(gUPDTMtdDeviceMap[i].szName), "%s",
                 kMsysParts[i]);
        snprintf(gUPDTMtdDeviceMap[i].szPath, sizeof(gUPDTMtdDeviceMap[i].szPath), "/dev/mtd%d", i);
    }
    mkdir("/upd", 0755);
    UpdaterDirSet("/upd");
    TableSet({});
    for (int i = 0; i < UPDT_MSYS_PARTS; i++) {
        // In this setup an image carries the same name as its partition, so writing "/upd/kernel"
        // supplies the kernel's image.
        gUPDTMtdPatchTable[i].part = kMsysParts[i];
        gUPDTMtdPatchTable[i].file = kMsysParts[i];
    }
    return records;
}

TEST(MSysPatch, RepartitionsWritesAndRollsBackByteForByte)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InFlashRoot([](BoardRecorder &recorder) {
        std::vector<UPDT_FIS_RECORD> records = MsysAppliance();
        std::vector<std::vector<uint32_t>> tables;
        std::vector<uint32_t> units;
        recorder.answer = [&](unsigned long request, void *arg) {
            if (request == UPDT_MSYS_IOCTL_SET_PART) {
                const uint32_t *p = static_cast<const uint32_t *>(arg);
                // The argument is an array of eight block counts. It is copied, since the memory
                // belongs to the caller of the ioctl and may be gone when the test looks at it.
                tables.emplace_back(p, p + UPDT_MSYS_PARTS);
            } else if (request == UPDT_MSYS_IOCTL_FORMAT) {
                units.push_back(*static_cast<const uint32_t *>(arg));
            }
            return 0;
        };
        // The backup has to come before the patch: the ramdisk has no image and is later written
        // from its backup, and the rollback reads all eight.
        ASSERT_EQ(UPDTBackupOldPartition(records.data(), UPDT_MSYS_PARTS), 0);
        // The kernel needs 6 blocks, the ramdisk's image is missing.
        WriteFile("/upd/kernel", Pattern(6 * UPDT_MSYS_ERASE_BLOCK, 20));
        // One-block images for the partitions other than the kernel and the ramdisk, so each of
        // these has 3 of its 4 blocks to spare.
        for (int i : {0, 3, 4, 5, 6, 7}) {
            WriteFile(std::string("/upd/") + kMsysParts[i], Pattern(UPDT_MSYS_ERASE_BLOCK, 30 + i));
        }
        ASSERT_EQ(UPDTMSysInitPatchInfo(records.data(), UPDT_MSYS_PARTS), 0);
        // 4 blocks present and 6 needed.
        EXPECT_EQ(gUPDTMtdPatchTable[1].balance, -2);
        EXPECT_EQ(gUPDTMtdPatchTable[2].fneedupdate, 0u);

        int repartitioned = 0;
        ASSERT_EQ(UPDTMSysDoPatch(records.data(), UPDT_MSYS_PARTS, &repartitioned), 0);
        EXPECT_EQ(repartitioned, 1);
        EXPECT_TRUE(LogHas("NEED RE-PARTITION!!"));
        EXPECT_EQ(units, (std::vector<uint32_t>{967}));
        ASSERT_EQ(tables.size(), 1u);
        // Every other partition has 3 spare blocks: each block comes from
        // the roomiest at that moment, the first, then the third.
        EXPECT_EQ(tables[0], (std::vector<uint32_t>{3, 6, 3, 4, 4, 4, 4, 4}));
        // The kernel's device file held 4 blocks before, so all 6 blocks of the image must have
        // been written, past the old end.
        EXPECT_EQ(ReadFile("/dev/mtd1").substr(0, 6 * UPDT_MSYS_ERASE_BLOCK),
                  Pattern(6 * UPDT_MSYS_ERASE_BLOCK, 20));
        // A missing image is written from the partition's backup.
        EXPECT_EQ(ReadFile("/dev/mtd2"), Pattern(4 * UPDT_MSYS_ERASE_BLOCK, 12));

        // The last argument is the flag the patch reported. With 1 the rollback first asks for the
        // old table, seen below as eight times 4, and then writes the backups.
        ASSERT_EQ(UPDTMSysRollBack(records.data(), UPDT_MSYS_PARTS, 1), 0);
        ASSERT_EQ(tables.size(), 2u);
        EXPECT_EQ(tables[1], std::vector<uint32_t>(UPDT_MSYS_PARTS, 4));
        for (int i = 0; i < UPDT_MSYS_PARTS; i++) {
            std::string dev = "/dev/mtd" + std::to_string(i);
            // The whole file is compared. The kernel's had grown to 6 blocks, so leftovers behind
            // the restored 4 would fail here.
            EXPECT_EQ(ReadFile(dev), Pattern(4 * UPDT_MSYS_ERASE_BLOCK, 10 + i)) << dev;
        }
    });
}

TEST(MSysPatch, SkipsUnchangedPartitionsAndFailsOnAFailedFormat)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InFlashRoot([](BoardRecorder &recorder) {
        std::vector<UPDT_FIS_RECORD> records = MsysAppliance();
        // One block fits into the kernel's 4, so no partition has to give and the layout stays.
        WriteFile("/upd/kernel", Pattern(UPDT_MSYS_ERASE_BLOCK, 40));
        ASSERT_EQ(UPDTMSysInitPatchInfo(records.data(), UPDT_MSYS_PARTS), 0);
        int repartitioned = 0;
        ASSERT_EQ(UPDTMSysDoPatch(records.data(), UPDT_MSYS_PARTS, &repartitioned), 0);
        EXPECT_EQ(repartitioned, 0);
        // The other partitions have neither an image nor a changed place, so they are skipped. No
        // backup was taken in this test, and the patch does not need one.
        EXPECT_TRUE(LogHas("skip updating [ramdisk]"));
        EXPECT_EQ(ReadFile("/dev/mtd0"), Pattern(4 * UPDT_MSYS_ERASE_BLOCK, 10));
        EXPECT_EQ(ReadFile("/dev/mtd1").substr(0, UPDT_MSYS_ERASE_BLOCK),
                  Pattern(UPDT_MSYS_ERASE_BLOCK, 40));
        // With no block to move, neither the format nor the table request may be sent.
        EXPECT_TRUE(recorder.calls.empty());

        // The format succeeds and the table request fails, so the rollback has to stop with an
        // error although its first step went through.
        recorder.answer = [](unsigned long request, void *) {
            return request == UPDT_MSYS_IOCTL_SET_PART ? -1 : 0;
        };
        LogCaptureClear();
        EXPECT_EQ(UPDTMSysRollBack(records.data(), UPDT_MSYS_PARTS, 1), -1);
        EXPECT_TRUE(LogHas("failed to partition, errno ="));
        EXPECT_TRUE(LogHas("fail to resize"));
        const uint32_t sizes[UPDT_MSYS_PARTS] = {};
        // The size list describes eight partitions; a count of 7 is refused.
        EXPECT_EQ(UPDTMSysFormat(sizes, 7), -1);
    });
}

// A format that went through has changed the flash even when the table
// cannot be set after it: the flag says so, and the rollback that reads it
// puts the old table back before the backups.
TEST(MSysPatch, AFailedRepartitioningIsRolledBackWithTheTableWhenTheFormatRan)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    struct Case {
        const char *what;
        // The request that is made to fail, and the flag the patch must then report.
        unsigned long refused;
        int repartitioned;
    };
    const Case cases[] = {
        {"table refused after the format", UPDT_MSYS_IOCTL_SET_PART, 1},
        {"format refused", UPDT_MSYS_IOCTL_FORMAT, 0},
    };
    for (const Case &c : cases) {
        InFlashRoot([&](BoardRecorder &recorder) {
            std::vector<UPDT_FIS_RECORD> records = MsysAppliance();
            ASSERT_EQ(UPDTBackupOldPartition(records.data(), UPDT_MSYS_PARTS), 0);
            WriteFile("/upd/kernel", Pattern(6 * UPDT_MSYS_ERASE_BLOCK, 20));
            ASSERT_EQ(UPDTMSysInitPatchInfo(records.data(), UPDT_MSYS_PARTS), 0);
            unsigned long refused = c.refused;
            std::vector<std::vector<uint32_t>> tables;
            // The handler holds `refused` by reference, so the test can let the same request
            // through later. A refused table is not recorded, which keeps `tables` to those that
            // took effect.
            recorder.answer = [&](unsigned long request, void *arg) {
                if (request == refused) {
                    return -1;
                }
                if (request == UPDT_MSYS_IOCTL_SET_PART) {
                    const uint32_t *p = static_cast<const uint32_t *>(arg);
                    tables.emplace_back(p, p + UPDT_MSYS_PARTS);
                }
                return 0;
            };
            int repartitioned = 0;
            EXPECT_EQ(UPDTMSysDoPatch(records.data(), UPDT_MSYS_PARTS, &repartitioned), -1)
                << c.what;
            // The flag is set even though the call failed; a caller that looked at the return
            // value alone would not know that the old table must come back.
            EXPECT_EQ(repartitioned, c.repartitioned) << c.what;

            // From here on both requests succeed, as the rollback needs them to.
            refused = 0;
            ASSERT_EQ(UPDTMSysRollBack(records.data(), UPDT_MSYS_PARTS, repartitioned), 0)
                << c.what;
            // One table of eight 4s when the format ran, sent by the rollback. When the format was
            // refused the list stays empty: the patch never got to the table, and the rollback
            // with flag 0 does not send one.
            const std::vector<std::vector<uint32_t>> restored(
                static_cast<size_t>(c.repartitioned), std::vector<uint32_t>(UPDT_MSYS_PARTS, 4));
            EXPECT_EQ(tables, restored) << c.what;
            for (int i = 0; i < UPDT_MSYS_PARTS; i++) {
                std::string dev = "/dev/mtd" + std::to_string(i);
                EXPECT_EQ(ReadFile(dev), Pattern(4 * UPDT_MSYS_ERASE_BLOCK, 10 + i)) << dev;
            }
        });
    }
}

// The msys table has 8 partitions: a ninth record names no device of it.
TEST(MSysPatch, RefusesMoreThanEightPartitions)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    const struct {
        const char *what;
        std::function<int(const UPDT_FIS_RECORD *, int)> run;
    } cases[] = {
        {"patch",
         [](const UPDT_FIS_RECORD *records, int count) {
             int repartitioned = 1;
             return UPDTMSysDoPatch(records, count, &repartitioned);
         }},
        {"rollback", [](const UPDT_FIS_RECORD *records,
                        int count) { return UPDTMSysRollBack(records, count, 0); }},
    };
    for (const auto &c : cases) {
        InFlashRoot([&](BoardRecorder &) {
            std::vector<UPDT_FIS_RECORD> records = MsysAppliance();
            ASSERT_EQ(UPDTBackupOldPartition(records.data(), UPDT_MSYS_PARTS), 0);
            // The ninth partition gets a record, a table row, an image and a backup, so the lack
            // of one of these is not what stops the call. It starts behind the eight partitions of
            // 4 blocks, at block 32.
            records.push_back(Fis("extra", 8 * 4 * UPDT_MSYS_ERASE_BLOCK, UPDT_MSYS_ERASE_BLOCK));
            gUPDTMtdPatchTable[8].part = "extra";
            gUPDTMtdPatchTable[8].file = "extra";
            WriteFile("/upd/extra", Pattern(UPDT_MSYS_ERASE_BLOCK, 50));
            WriteFile("/upd/b@ckup/mtd_extra", Pattern(UPDT_MSYS_ERASE_BLOCK, 51));
            LogCaptureClear();
            EXPECT_EQ(c.run(records.data(), 9), -1) << c.what;
            EXPECT_TRUE(LogHas("parameter error")) << c.what;
            // A path built from the index 8 would have created this file.
            EXPECT_FALSE(PathExists("/dev/mtd8")) << c.what;
            // The first partition is unchanged as well, so the count is checked before any writing
            // starts, not when the ninth record is reached.
            EXPECT_EQ(ReadFile("/dev/mtd0"), Pattern(4 * UPDT_MSYS_ERASE_BLOCK, 10)) << c.what;
        });
    }
}

TEST(MSysPatch, ReadsThePartitionTable)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    InFlashRoot([](BoardRecorder &recorder) {
        MsysAppliance();
        recorder.answer = [](unsigned long request, void *arg) {
            if (request == UPDT_MSYS_IOCTL_GET_PART) {
                // The answer holds two numbers per partition, the size in bytes and then the data
                // length. The sizes grow from 1 to 8 blocks, so a mixed-up index gives a wrong
                // sum.
                uint32_t *p = static_cast<uint32_t *>(arg);
                for (int i = 0; i < UPDT_MSYS_PARTS; i++) {
                    p[2 * i] = static_cast<uint32_t>(i + 1) * UPDT_MSYS_ERASE_BLOCK;
                    p[2 * i + 1] = 77u + static_cast<uint32_t>(i);
                }
            }
            return 0;
        };
        UPDT_FIS_RECORD records[UPDT_MSYS_PARTS];
        ASSERT_EQ(UPDTMSysGetPartitionInfo(records), UPDT_MSYS_PARTS);
        EXPECT_STREQ(records[2].name, "ramdisk");
        // The answer contains no offsets; the start is the sum of the sizes before it, here 1 + 2
        // blocks. The data length below is 77 + 2.
        EXPECT_EQ(records[2].start, 3u * UPDT_MSYS_ERASE_BLOCK);
        EXPECT_EQ(records[2].size, 3u * UPDT_MSYS_ERASE_BLOCK);
        EXPECT_EQ(records[2].datalen, 79u);
        // The table is read through the first device, so without it the call fails with ENOENT,
        // which is 2.
        unlink("/dev/mtd0");
        EXPECT_EQ(UPDTMSysGetPartitionInfo(records), -1);
        EXPECT_TRUE(LogHas("fail to open /dev/mtd0, errno = 2"));
    });
}

// ---- Copy and verification ----

TEST(CopyAndVerify, CopiesComparesAndReportsProgress)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    EXPECT_TRUE(PassesIsolated({.tmpfs = {{"/tmp", "size=16m"}}}, [] {
        const std::string a = "/tmp/a";
        const std::string b = "/tmp/b";
        const std::string image = Pattern(100000, 7);
        WriteFile(a, image);
        WriteFile(b, "");
        gUPDTBytesDone = 0;
        // The copy and the verification both count the bytes they handle, so the total is twice
        // the image. With the plain size the progress would reach its end after the copy.
        gUPDTBytesTotal = 2 * image.size();
        std::vector<std::string> records = ProgressRecordsWhile("/tmp/update.progress", [&] {
            // 100000 is no multiple of 16384: six full chunks make 98304 bytes and the last one
            // has 1696, so the short chunk at the end is covered too.
            EXPECT_EQ(UPDTCopyFile(a.c_str(), b.c_str(), 100000, 16384), 0);
            EXPECT_EQ(UPDTVerifyFile(a.c_str(), b.c_str(), 100000, 16384), 0);
        });
        EXPECT_EQ(ReadFile(b), image);
        std::vector<int> values;
        for (const std::string &r : records) {
            ASSERT_EQ(r.substr(0, 2), "P:");
            values.push_back(std::stoi(r.substr(2)));
        }
        ASSERT_FALSE(values.empty());
        // These two steps fill the upper part of the progress range, from 60 to 100.
        EXPECT_GE(values.front(), 60);
        ExpectRisingTo(values, 100);

        std::string changed = image;
        // Byte 20000 lies in the second chunk. The message gives the offset where that chunk
        // begins, 16384, not the position of the differing byte.
        changed[20000] ^= 1;
        WriteFile(b, changed);
        LogCaptureClear();
        EXPECT_EQ(UPDTVerifyFile(a.c_str(), b.c_str(), 100000, 16384), -1);
        EXPECT_TRUE(LogHas("(UPDTVerifyFile) compare file [/tmp/a] vs [/tmp/b] error at offset "
                           "0x16384"));
    }));
}

TEST(CopyAndVerify, ShortAndFailedCopiesFail)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    EXPECT_TRUE(PassesIsolated({.tmpfs = {{"/tmp", "size=16m"}}}, [] {
        WriteFile("/tmp/a", Pattern(50000, 8));
        WriteFile("/tmp/b", "");
        // A total of 0 tells no progress and divides by nothing.
        gUPDTBytesDone = 0;
        gUPDTBytesTotal = 0;
        LogCaptureClear();
        // The file has 10000 bytes fewer than asked for; a short read must not count as a finished
        // copy.
        EXPECT_EQ(UPDTCopyFile("/tmp/a", "/tmp/b", 60000, 16384), -1);
        EXPECT_TRUE(LogHas("read file [/tmp/a] only 50000 bytes, 60000 bytes needed"));
        EXPECT_FALSE(PathExists("/tmp/update.progress"));
        // The comparison file ends early.
        WriteFile("/tmp/b", Pattern(50000, 8).substr(0, 40000));
        // The first 40000 bytes are equal, so the missing tail is the sole reason to fail.
        EXPECT_EQ(UPDTVerifyFile("/tmp/a", "/tmp/b", 50000, 16384), -1);
        // The copy's destination is never created.
        LogCaptureClear();
        EXPECT_EQ(UPDTCopyFile("/tmp/a", "/tmp/none", 50000, 16384), -1);
        EXPECT_TRUE(LogHas("(UPDTCopyFile) open [/tmp/none] error: (2)"));
        EXPECT_FALSE(PathExists("/tmp/none"));
        // A null path on either side is answered with -1.
        EXPECT_EQ(UPDTCopyFile(nullptr, "/tmp/b", 1, 16384), -1);
        EXPECT_EQ(UPDTVerifyFile("/tmp/a", nullptr, 1, 16384), -1);
    }));
}

// ---- Names and checksums ----

TEST(PartitionNames, LookupsIgnoreCaseAndNameWhatIsMissing)
{
    MapSet({{"RedBoot", "/dev/mtd0"}, {"FIS directory", "/dev/mtd7"}});
    EXPECT_STREQ(SzUPDTGetDeviceByName("fis DIRECTORY"), "/dev/mtd7");
    LogCaptureClear();
    EXPECT_EQ(SzUPDTGetDeviceByName("kernel"), nullptr);
    EXPECT_TRUE(LogHas("unknown partition name [kernel]"));
    EXPECT_EQ(SzUPDTGetDeviceByName(nullptr), nullptr);
    const UPDT_FIS_RECORD records[] = {Fis("RedBoot", 0, 1), Fis("Kernel", 1, 1)};
    // The answer is the index into the given records, found although the case differs; -1 means
    // there is none.
    EXPECT_EQ(GetIdxByName("kernel", records, 2), 1);
    EXPECT_EQ(GetIdxByName("rootfs", records, 2), -1);
    // These are the names that the partition sizing refuses as donors. RedBoot is not among them,
    // yet the sizing test above shows that the boot loader's room is left alone too.
    for (const char *kept : {"vendor", "redboot config", "FIS directory"}) {
        EXPECT_TRUE(UPDTRedBootFindFisEntry(kept)) << kept;
    }
    EXPECT_FALSE(UPDTRedBootFindFisEntry("RedBoot"));
}

TEST(FileCksum, ReadsChecksumAndSize)
{
    TempDir dir;
    // The blank shows that the path reaches cksum as one argument.
    const std::string file = dir.path() + "/a b";
    WriteFile(file, "hello\n");
    char sum[32];
    char size[32];
    ASSERT_EQ(UPDTGetFileCksum(file.c_str(), sum, sizeof(sum), size, sizeof(size)), 0);
    EXPECT_STREQ(sum, "3015617425");
    EXPECT_STREQ(size, "6");
    // cksum prints nothing on standard output for a missing file.
    LogCaptureClear();
    // The call still answers 0 for a missing file. The empty checksum is what tells the failure,
    // so a caller has to look at the string as well as the return value.
    ASSERT_EQ(
        UPDTGetFileCksum((dir.path() + "/none").c_str(), sum, sizeof(sum), size, sizeof(size)), 0);
    EXPECT_STREQ(sum, "");
    EXPECT_TRUE(LogHas("Fail to get checksum, err="));
}

} // namespace
