/*
 * Fixes how volume paths are interpreted as plain text: one call extracts the volume number and
 * type, the other cuts the path down to its volume root. The tables pair paths with expected
 * results, and output records are preset so that a failed call can be seen to leave them alone.
 * Where the error code matters it is reset before the call, because an unmatched path sets no code
 * while a null argument does.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/vlibc_err.h"
#include "volume/vemo_volume.h"

namespace {

// result is 1 for a volume path and 0 otherwise. The -1 fields in the failing rows are the preset
// values, which must survive.
struct ParseCase {
    const char *szPath;
    int result;
    int volNum;
    int volType;
};

// A prefix without a number parses as volume 0. For a plain volume, digits must be followed by a
// slash or the end of the path, so "/volume12" gives 12 but "/volume12abc" is refused.
TEST(VolumePathParse, PrefixesNumbersAndDigitChecks)
{
    const ParseCase cases[] = {
        {"/volumeX2", 1, 2, VOL_TYPE_X},
        {"/volumeUSB1", 1, 1, VOL_TYPE_USB},
        {"/volumeUSB3/usbshare1", 1, 3, VOL_TYPE_USB},
        {"/volumeSATA2/x", 1, 2, VOL_TYPE_SATA},
        {"/volumeGluster7/a", 1, 7, VOL_TYPE_GLUSTER},
        {"/volume1/share", 1, 1, VOL_TYPE_VOLUME},
        {"/volume12", 1, 12, VOL_TYPE_VOLUME},
        {"/volume", 1, 0, VOL_TYPE_VOLUME},
        {"/volume/x", 1, 0, VOL_TYPE_VOLUME},
        {"/volumeUSB", 1, 0, VOL_TYPE_USB}, // no digit check for USB
        {"/volume1x", 0, -1, -1},
        {"/volume12abc", 0, -1, -1},
        {"/volumeXa", 0, -1, -1}, // the digit check of "/volumeX" does not fall back to "/volume"
        {"/vol1", 0, -1, -1},
        {"", 0, -1, -1},
    };
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(c.szPath);
        VOL_ID id = {-1, -1};
        EXPECT_EQ(c.result, VEMOVolumePathParse(c.szPath, &id));
        EXPECT_EQ(c.volNum, id.volNum);
        EXPECT_EQ(c.volType, id.volType);
    }
}

// volType is compared only when a root is expected.
struct RootCase {
    const char *szPath;
    const char *szRoot; // NULL: no root
    int volType;
};

// For plain volumes the root ends after the number, or after a snapshot suffix such as ".snap_3".
// For USB and SATA it includes the share folder, so "/volumeUSB1/photo" has no root at all.
TEST(VolumePathRootGet, PatternTable)
{
    const RootCase cases[] = {
        {"/volume1.snap_3/share/a", "/volume1.snap_3", VOL_TYPE_VOLUME},
        {"/volume2/share/b", "/volume2", VOL_TYPE_VOLUME},
        {"/volume2", "/volume2", VOL_TYPE_VOLUME},
        {"/volume2abc/x", "/volume2", VOL_TYPE_VOLUME}, // text after the number is not checked
        {"/volumeGluster4/brick", "/volumeGluster4", VOL_TYPE_GLUSTER},
        {"/volumeX3/a", "/volumeX3", VOL_TYPE_X},
        {"/volumeUSB1/usbshare1-2/dir", "/volumeUSB1/usbshare1-2", VOL_TYPE_USB},
        {"/volumeUSB1/usbshare1/x", "/volumeUSB1/usbshare1", VOL_TYPE_USB},
        {"/volumeUSB1/photo", nullptr, 0},
        {"/volumeSATA1/satashare3-4/x", "/volumeSATA1/satashare3-4", VOL_TYPE_SATA},
        {"/volumeSATA1/satashare/x", "/volumeSATA1/satashare", VOL_TYPE_SATA},
        {"/volumeSATA1/satashare2/x", nullptr, 0}, // the bare-name row wants "satashare" exactly
        {"/volumeSATA/satashare2-1/x", "/volumeSATA/satashare2-1", VOL_TYPE_SATA},
        {"/volumeSATA/satashare", "/volumeSATA/satashare", VOL_TYPE_SATA},
        {"/volumeSATA/satasharexyz", "/volumeSATA/satashare", VOL_TYPE_SATA},
        {"/volume/x", nullptr, 0},
        {"/home/a", nullptr, 0},
    };
    for (const RootCase &c : cases) {
        SCOPED_TRACE(c.szPath);
        VOL_PATH_INFO info = {"unset", 0};
        // Clears any code left by the previous row, so the check for 0 below speaks for this call.
        VLIBCErrSet(0, "", 0);
        if (c.szRoot) {
            ASSERT_EQ(0, VEMOVolumePathRootGet(c.szPath, &info));
            EXPECT_STREQ(c.szRoot, info.szRoot);
            EXPECT_EQ(c.volType, info.volType);
        } else {
            EXPECT_EQ(-1, VEMOVolumePathRootGet(c.szPath, &info));
            EXPECT_STREQ("unset", info.szRoot);
            EXPECT_EQ(0, VLIBCErrGet()); // an unmatched path sets no code
        }
    }
}

// The share name is read into a bounded buffer, and a root that does not
// fit in the record is no root (rather than a cut one that names another
// directory).
TEST(VolumePathRootGet, LongShareNamesAreBounded)
{
    // The root is 12 characters of "/volumeUSB1/" plus 108 of share name, 120 in total, and still
    // fits.
    const std::string szFits = "usbshare" + std::string(100, 'a');
    VOL_PATH_INFO info;
    ASSERT_EQ(0, VEMOVolumePathRootGet(("/volumeUSB1/" + szFits + "/x").c_str(), &info));
    EXPECT_EQ("/volumeUSB1/" + szFits, info.szRoot);

    // The shortest of these already gives a root of 20 + 200 = 220 characters, which is too long
    // for the record. The larger ones test the bound on reading the name; in each case the record
    // must stay as it was.
    for (size_t len : {200u, 4095u, 5000u, 100000u}) {
        SCOPED_TRACE(len);
        std::string szPath = "/volumeUSB1/usbshare" + std::string(len, 'b') + "/x";
        VOL_PATH_INFO other = {"unset", 0};
        EXPECT_EQ(-1, VEMOVolumePathRootGet(szPath.c_str(), &other));
        EXPECT_STREQ("unset", other.szRoot);
    }
}

// NULL arguments of both calls are refused with 0x0D00.
TEST(VolumePath, NullArgumentsAreRefused)
{
    VOL_ID id;
    VOL_PATH_INFO info;
    // Resets the code after each check, so the next call has to set 0x0D00 itself. Each call below
    // passes exactly one null argument.
    const auto refused = [](int result) {
        EXPECT_EQ(-1, result);
        EXPECT_EQ(VLIBC_ERR_PARAM, VLIBCErrGet());
        VLIBCErrSet(0, "", 0);
    };
    VLIBCErrSet(0, "", 0);
    refused(VEMOVolumePathParse(nullptr, &id));
    refused(VEMOVolumePathParse("/volume1", nullptr));
    refused(VEMOVolumePathRootGet(nullptr, &info));
    refused(VEMOVolumePathRootGet("/volume1/a", nullptr));
}

} // namespace
