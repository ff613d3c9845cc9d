/*
 * Feeds small volume tables to the table reader and checks the rows, the error codes and how the
 * callback's answers steer the reading. Each test gets its own temporary directory; Write creates
 * the table, and Enum runs the reader with a callback that records the rows and replays scripted
 * answers. The rows come back as a linked list, last kept row first, which the test frees with
 * VEMOVolumeTableFree. A test that does not call Write runs without a table file.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/vlibc_err.h"
#include "volume/vemo_volume.h"

namespace {

class VolumeTable : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so the template must be a writable array.
        char tmpl[] = "/tmp/voltabXXXXXX";
        dir_ = mkdtemp(tmpl);
        path_ = dir_ + "/volumetab";
    }
    void TearDown() override
    {
        // The file goes first because rmdir removes only an empty directory. If no table was
        // written, unlink fails and the result is ignored.
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    // The stream is a temporary that is closed at the end of the statement, so the text is on file
    // before the reader opens it.
    void Write(const std::string &text) { std::ofstream(path_) << text; }

    // Enumerates with a callback answering answers[i] for the i-th row seen.
    int Enum(VOLTAB_ROW **ppRows, std::vector<int> answers = {})
    {
        // Starting afresh lets one test call Enum several times, with answers counted from the
        // first row again.
        seen_.clear();
        answers_ = std::move(answers);
        VOLTAB_CALLBACK cb = {&VolumeTable::Answer, this};
        return VEMOIVolumeTableEnumFile(path_.c_str(), ppRows, &cb);
    }
    // Static so that it can serve as a plain function pointer; the fixture arrives through pUser.
    // The number of rows seen so far is the index of the answer, and rows beyond the script get 0,
    // which keeps them.
    static int Answer(VOLTAB_ROW *pRow, void *pUser)
    {
        auto *self = static_cast<VolumeTable *>(pUser);
        size_t i = self->seen_.size();
        // The mount point is copied into a string, so seen_ stays usable after the rows are freed
        // or dropped.
        self->seen_.push_back(pRow->szMountPoint);
        return i < self->answers_.size() ? self->answers_[i] : 0;
    }
    static std::vector<std::string> Mounts(const VOLTAB_ROW *pRows)
    {
        std::vector<std::string> v;
        for (; pRows; pRows = pRows->next) {
            v.push_back(pRows->szMountPoint);
        }
        return v;
    }

    std::string dir_, path_;
    std::vector<std::string> seen_;
    std::vector<int> answers_;
};

// A missing file counts as success. The sentinel's address shows that the output pointer was not
// written at all, not even with null.
TEST_F(VolumeTable, NoTableIsNoVolumesAndLeavesTheListAlone)
{
    VOLTAB_ROW sentinel;
    VOLTAB_ROW *pRows = &sentinel;
    EXPECT_EQ(0, Enum(&pRows));
    EXPECT_EQ(&sentinel, pRows);
}

// Columns may be separated by a tab or several spaces. Unknown words do not reject a row: status
// "xyz" reads as normal, task "task" as none and container "cnr-foo" as other.
TEST_F(VolumeTable, ColumnsWordsAndRowOrder)
{
    Write("/dev/md2 /volume1 normal none loc-internal cnr-internal\n"
          "/dev/md3\t/volume2  crashed building loc-eunit cnr-eunit\n"
          "/dev/sdq1 /volumeUSB1/usbshare not_support task loc-usb cnr-cross\n"
          "/dev/sdr1 /volumeSATA1/satashare xyz none loc-esata cnr-foo\n");
    VOLTAB_ROW *pRows = nullptr;
    ASSERT_EQ(0, Enum(&pRows));
    // The last kept row comes first.
    ASSERT_EQ((std::vector<std::string>{"/volumeSATA1/satashare", "/volumeUSB1/usbshare",
                                        "/volume2", "/volume1"}),
              Mounts(pRows));
    struct Expect {
        const char *dev;
        int status, task, location, container;
    };
    // Listed in the order of the returned rows, which is the reverse of the file.
    const Expect expect[] = {
        {"/dev/sdr1", VOLTAB_STATUS_NORMAL, VOLTAB_TASK_NONE, VOLTAB_LOC_ESATA, VOLTAB_CNR_OTHER},
        {"/dev/sdq1", VOLTAB_STATUS_NOT_SUPPORT, VOLTAB_TASK_NONE, VOLTAB_LOC_USB,
         VOLTAB_CNR_CROSS},
        {"/dev/md3", VOLTAB_STATUS_CRASHED, VOLTAB_TASK_BUILDING, VOLTAB_LOC_EUNIT,
         VOLTAB_CNR_EUNIT},
        {"/dev/md2", VOLTAB_STATUS_NORMAL, VOLTAB_TASK_NONE, VOLTAB_LOC_INTERNAL,
         VOLTAB_CNR_INTERNAL},
    };
    const VOLTAB_ROW *pRow = pRows;
    for (const Expect &e : expect) {
        SCOPED_TRACE(e.dev);
        ASSERT_NE(nullptr, pRow);
        EXPECT_STREQ(e.dev, pRow->szDevPath);
        EXPECT_EQ(e.status, pRow->status);
        EXPECT_EQ(e.task, pRow->task);
        EXPECT_EQ(e.location, pRow->location);
        EXPECT_EQ(e.container, pRow->container);
        pRow = pRow->next;
    }
    VEMOVolumeTableFree(pRows);
}

// A line must have exactly six words. An unknown location also drops the line and sets an error
// code, but the enumeration still returns 0 and reads on.
TEST_F(VolumeTable, MalformedLinesAreSkipped)
{
    Write("/dev/md2 /volume1 normal none loc-internal\n"                    // five
          "/dev/md2 /volume1 normal none loc-internal cnr-internal extra\n" // seven
          "\n"
          "/dev/md4 /volume4 normal none loc-moon cnr-internal\n" // bad location
          "/dev/md5 /volume5 normal none loc-internal cnr-internal\n"
          "/dev/" +
          std::string(300, 'd') + " /" + std::string(200, 'm') +
          " normal none loc-internal cnr-internal\n"); // long words are cut
    VLIBCErrSet(0, "", 0);
    VOLTAB_ROW *pRows = nullptr;
    ASSERT_EQ(0, Enum(&pRows));
    EXPECT_EQ(VEMO_ERR_VOLTAB_LOCATION, VLIBCErrGet());
    ASSERT_EQ(2u, Mounts(pRows).size());
    // The long line is last in the file and so heads the list. Its device word has 5 + 300
    // characters and its mount point 1 + 200; both are cut to 127.
    EXPECT_EQ(127u, strlen(pRows->szDevPath));
    EXPECT_EQ(127u, strlen(pRows->szMountPoint));
    EXPECT_STREQ("/volume5", pRows->next->szMountPoint);
    VEMOVolumeTableFree(pRows);
}

// A stopping answer can still keep its row, a drop skips one row and reads on, and an abort fails
// the whole call.
TEST_F(VolumeTable, CallbackDropsStopsAndAborts)
{
    Write("/dev/md1 /volume1 normal none loc-internal cnr-internal\n"
          "/dev/md2 /volume2 normal none loc-internal cnr-internal\n"
          "/dev/md3 /volume3 normal none loc-internal cnr-internal\n");
    VOLTAB_ROW *pRows = nullptr;
    ASSERT_EQ(0, Enum(&pRows, {VOLTAB_CB_KEEP_STOP}));
    EXPECT_EQ((std::vector<std::string>{"/volume1"}), Mounts(pRows));
    EXPECT_EQ(1u, seen_.size()); // the rest of the file is not read
    VEMOVolumeTableFree(pRows);

    pRows = nullptr;
    // Row 1 is kept by 0, row 2 is dropped, and row 3 is kept by 7, a value with no special
    // meaning here. The reversed order gives /volume3, /volume1.
    ASSERT_EQ(0, Enum(&pRows, {0, VOLTAB_CB_DROP, 7}));
    EXPECT_EQ((std::vector<std::string>{"/volume3", "/volume1"}), Mounts(pRows));
    VEMOVolumeTableFree(pRows);

    // An abort returns no rows and leaves nothing allocated (the sanitizer
    // build checks for leaks).
    VOLTAB_ROW sentinel;
    // The first row had already been accepted when the second aborts, yet the caller's pointer
    // must remain unchanged.
    pRows = &sentinel;
    EXPECT_EQ(-1, Enum(&pRows, {0, VOLTAB_CB_ABORT}));
    EXPECT_EQ(&sentinel, pRows);
}

// Calls the reader directly because Enum supplies a valid callback. A null output pointer, a null
// callback record and a record without a function are each refused, while freeing a null list is
// allowed.
TEST_F(VolumeTable, BadArguments)
{
    VOLTAB_ROW *pRows = nullptr;
    VOLTAB_CALLBACK none = {nullptr, nullptr};
    VLIBCErrSet(0, "", 0);
    EXPECT_EQ(-1, VEMOVolumeTableEnum(nullptr, &none));
    EXPECT_EQ(VLIBC_ERR_PARAM, VLIBCErrGet());
    VLIBCErrSet(0, "", 0);
    EXPECT_EQ(-1, VEMOVolumeTableEnum(&pRows, nullptr));
    EXPECT_EQ(VLIBC_ERR_PARAM, VLIBCErrGet());
    EXPECT_EQ(-1, VEMOVolumeTableEnum(&pRows, &none));
    VEMOVolumeTableFree(nullptr);
}

} // namespace
