/*
 * Checks the parser of a partition-listing line on literal lines, good and malformed, and the
 * argument checks of the partition lookup; no disk listing is needed for either.
 */
#include <gtest/gtest.h>

#include "updater/updater_space.h"

namespace {

// One line of the partition listing: device, start, end, sectors, id, system.
TEST(PartitionListing, FieldsOfOneLine)
{
    struct Case {
        const char *line;
        int result;
        int64_t start, sectors, typeId;
    };
    // The id is read as hexadecimal, so "83" gives 131. The end column must be there but is not
    // returned, and blanks or tabs may separate the fields.
    const Case cases[] = {
        {"/dev/sda1 2048 4982527 4980480 fd Linux raid autodetect\n", 0, 2048, 4980480, 0xfd},
        {"/dev/sda3\t1333332\t9999999\t8666668\t83\tLinux\n", 0, 1333332, 8666668, 0x83},
        {"  /dev/sda5 256 530337 530082 fd x", 0, 256, 530082, 0xfd},
        {"/dev/sda1 2048 4982527 4980480 fd\n", -1, 0, 0, 0}, // no blank after the id
        {"/dev/sda1 2048 4982527 4980480 fd", -1, 0, 0, 0},
        {"/dev/sda1 2048 4982527 4980480\n", -1, 0, 0, 0}, // fewer fields
        {"/dev/sda1 2048\n", -1, 0, 0, 0},
        {"", -1, 0, 0, 0},
        {"Device Boot Start End Sectors Id System\n", -1, 0, 0, 0}, // a header is no entry
        {"/dev/sda1 2048 4982527 4980480x fd Linux\n", -1, 0, 0, 0},
        {"/dev/sda1 2048 4982527 4980480 zz Linux\n", -1, 0, 0, 0},
        {"/dev/sda1 99999999999999999999999999999 1 1 fd Linux\n", -1, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // -7 appears in no expected result, so a refused line that wrote even one output would
        // show up below.
        int64_t start = -7, sectors = -7, typeId = -7;
        ASSERT_EQ(c.result, UPDTIPartitionLineParse(c.line, &start, &sectors, &typeId));
        if (c.result == 0) {
            EXPECT_EQ(c.start, start);
            EXPECT_EQ(c.sectors, sectors);
            EXPECT_EQ(c.typeId, typeId);
        } else {
            EXPECT_EQ(-7, start);
            EXPECT_EQ(-7, sectors);
            EXPECT_EQ(-7, typeId);
        }
    }
}

TEST(PartitionListing, BadArguments)
{
    int64_t start = 0, typeId = 0;
    // Partition numbers below 1 and a missing disk name are refused with -1.
    EXPECT_EQ(-1, RCPartitionConfigs(0, "/dev/sda", &start, &typeId));
    EXPECT_EQ(-1, RCPartitionConfigs(-1, "/dev/sda", &start, &typeId));
    EXPECT_EQ(-1, RCPartitionConfigs(1, nullptr, &start, &typeId));
}

} // namespace
