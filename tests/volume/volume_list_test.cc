/*
 * Tests how the cluster role is read and how volume lists are built from the volume table, the
 * mounts, an extended attribute and brick folders. Tests that need fixed system paths run their
 * body through PassesIsolated with a fake root, where they write the settings and the table and
 * mount small tmpfs volumes. A list call then returns a chain of VOL_INFO nodes, which Mounts
 * flattens for comparison and VEMOVolumeInfoListFree releases. The filter and sort tests work on
 * structures in memory and need no such root.
 */
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/xattr.h>

#include <algorithm>

#include <string>
#include <vector>

#include "core/vlibc_err.h"
#include "tests/support/files.h"
#include "tests/support/host_needs.h"
#include "tests/support/isolation.h"
#include "volume/vemo_fs.h"
#include "volume/vemo_glusterfs.h"
#include "volume/vemo_volume.h"

namespace {

using vemotest::Isolation;
using vemotest::PassesIsolated;
using vemotest::WriteFile;

// Creates missing parent folders before writing. The function returns void because ASSERT_TRUE
// requires it, and a failed assertion leaves just this function, not the test body that called it.
void Put(const std::string &path, const std::string &text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(WriteFile(path, text, 0644)) << path;
}

// The cluster settings of one case; nullptr leaves the key out.
void ClusterSet(const char *join, const char *role, const char *id)
{
    // Both files are rewritten on each call, so a later call fully replaces the earlier settings.
    // A null join leaves an empty file, not a missing one.
    Put("/etc/vemoinfo.conf", join ? std::string("join_vxr_qzm=\"") + join + "\"\n" : "");
    std::string conf;
    if (role) {
        conf += std::string("role=") + role + "\n";
    }
    // An empty id is still written, as gluster_id="", which is a different case from leaving the
    // key out.
    if (id) {
        conf += std::string("gluster_id=\"") + id + "\"\n";
    }
    Put(VEMO_GLUSTERFS_CONF, conf);
}

// Settings for one node and the three answers expected from them. For the two-character id "c1"
// the expected idGet value is 3, and 0 stands for no usable id.
struct RoleCase {
    const char *name;
    const char *join;
    const char *role;
    const char *id;
    int joinedRole;
    int storageNode;
    int idGet; // VEMOGlusterfsIdGet with a 64-byte buffer
};

// A role counts only if the join flag is yes, the id is not empty and the role is in range: 0 and
// 16 both read as no role. Role 3 makes a storage node, while role 2 is joined without being one.
TEST(GlusterfsRole, JoinFlagRoleAndId)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    const RoleCase cases[] = {
        {"storage node", "yes", "3", "c1", 3, 1, 3},
        {"role without storage duty", "yes", "2", "c1", 2, 0, 3},
        {"role above the range", "yes", "16", "c1", 0, 0, 0},
        {"role zero", "yes", "0", "c1", 0, 0, 0},
        {"no id", "yes", "3", nullptr, 0, 0, 0},
        {"empty id", "yes", "3", "", 0, 0, 0},
        {"join flag no", "no", "3", "c1", 0, 0, 0},
        {"join flag absent", nullptr, "3", "c1", 0, 0, 0},
    };
    for (const RoleCase &c : cases) {
        EXPECT_TRUE(PassesIsolated({.fakeRoot = true}, [&] {
            ClusterSet(c.join, c.role, c.id);
            // The old text makes a call that returns the right number without filling the buffer
            // fail the string comparison.
            char szId[64] = "stale";
            EXPECT_EQ(VEMOGlusterfsJoinedRoleGet(), c.joinedRole);
            EXPECT_EQ(VEMOGlusterfsIsStorageNode(), c.storageNode);
            EXPECT_EQ(VEMOGlusterfsIdGet(szId, sizeof(szId)), c.idGet);
            // Rows that expect 0 may have a null id, which must not reach the string comparison.
            if (c.idGet > 1) {
                EXPECT_STREQ(szId, c.id);
            }
        })) << c.name;
    }
}

// A missing cluster file means role 0 and no id, not an error. A null key is an error.
TEST(GlusterfsRole, MissingFileAndShortBuffer)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    EXPECT_TRUE(PassesIsolated({.fakeRoot = true}, [] {
        // The join flag is set to yes, so the zeros below come from the missing cluster file and
        // not from the flag.
        Put("/etc/vemoinfo.conf", "join_vxr_qzm=\"yes\"\n");
        EXPECT_EQ(VEMOGlusterfsRoleGet(), 0);
        EXPECT_EQ(VEMOGlusterfsJoinedRoleGet(), 0);
        char szId[64];
        EXPECT_EQ(VEMOGlusterfsIdGet(szId, sizeof(szId)), 0);
        EXPECT_EQ(VEMOGlusterfsConfGet(nullptr, szId, sizeof(szId)), -1);
        ClusterSet("yes", "3", "c1");
        // "c1" would fit into 32 bytes, yet the call returns -1: the buffer size itself is
        // checked, not just the length of the id.
        char szShort[32];
        EXPECT_EQ(VEMOGlusterfsIdGet(szShort, sizeof(szShort)), -1);
    }));
}

// ---- Volume lists ----

// A tmpfs mounted at a volume path inside the isolated root.
void VolumeMount(const std::string &dir, bool readOnly = false)
{
    // The mount point has to exist before mount is called.
    std::filesystem::create_directories(dir);
    // The 1m size is the 1024 * 1024 that the first list test expects as ullTotalBytes.
    ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, "size=1m"), 0) << dir;
}

// Stores exactly value.size() bytes, so a terminating NUL is included only if the caller puts it
// in the string. Call it after VolumeMount, or the attribute ends up on the folder hidden beneath
// the mount.
void AttrSet(const std::string &dir, const std::string &value)
{
    ASSERT_EQ(setxattr(dir.c_str(), VOL_ATTR_XATTR, value.data(), value.size(), 0), 0) << dir;
}

void TableSet(const std::string &text) { Put(VOLTAB_PATH, text); }

// Builds one table line of six columns. The task and container columns are fixed, as these tests
// vary just the device, mount point, status and location.
std::string Line(const std::string &dev, const std::string &mount, const char *status,
                 const char *location)
{
    return dev + " " + mount + " " + status + " none " + location + " cnr-internal\n";
}

// Copies the mount points in list order; a null list gives an empty vector. The caller still owns
// the nodes and has to free them.
std::vector<std::string> Mounts(const VOL_INFO *pList)
{
    std::vector<std::string> v;
    for (; pList; pList = pList->next) {
        v.push_back(pList->szMountPoint);
    }
    return v;
}

using Names = std::vector<std::string>;

// Internal volumes are sorted by number and external ones follow them. The table names /volume2
// before /volume1, so the expected order cannot come from the table alone.
TEST(VolumeList, InternalSortedThenExternalInTableOrder)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    EXPECT_TRUE(PassesIsolated({.fakeRoot = true}, [] {
        VolumeMount("/volume1");
        VolumeMount("/volume2");
        VolumeMount("/volumeUSB1/usbshare");
        TableSet(Line("/dev/md3", "/volume2", "normal", "loc-internal") +
                 Line("/dev/sdq1", "/volumeUSB1/usbshare", "normal", "loc-usb") +
                 Line("/dev/md2", "/volume1", "normal", "loc-internal"));
        VOL_INFO *pList = VEMOVolumeMountVolAllEnum(0, 0, 0);
        EXPECT_EQ(Mounts(pList), (Names{"/volume1", "/volume2"}));
        VEMOVolumeInfoListFree(pList);
        // With 0 as the second argument the USB volume was left out; 5 brings it in, after the
        // internal volumes.
        pList = VEMOVolumeMountVolAllEnum(0, 5, 0);
        EXPECT_EQ(Mounts(pList), (Names{"/volume1", "/volume2", "/volumeUSB1/usbshare"}));
        // The comparison above does not stop the test when it fails, so the pointer is checked
        // before the fields are read.
        ASSERT_NE(pList, nullptr);
        EXPECT_EQ(pList->volNum, 1);
        EXPECT_EQ(pList->fsInfoValid, 1);
        EXPECT_EQ(pList->writable, 1);
        EXPECT_EQ(pList->ullTotalBytes, 1024u * 1024u);
        EXPECT_STREQ(pList->szDevPath, "/dev/md2");
        VEMOVolumeInfoListFree(pList);
        // The first-only flag keeps the last qualifying table line.
        pList = VEMOVolumeMountVolInfoEnum(1, 0);
        // /volume1 is on the last internal line of the table, so it is the one kept although
        // /volume2 comes first.
        EXPECT_EQ(Mounts(pList), (Names{"/volume1"}));
        VEMOVolumeInfoListFree(pList);
    }));
}

// A volume has valid file system data when it is mounted, whatever its status. To be writable it
// also needs a normal status and a read-write mount.
TEST(VolumeList, StatusAndMountDecideValidAndWritable)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    EXPECT_TRUE(PassesIsolated({.fakeRoot = true}, [] {
        VolumeMount("/volume1");
        VolumeMount("/volume3", true);
        // This folder exists but nothing is mounted on it, so its sizes must stay 0 and not be
        // those of the file system underneath.
        std::filesystem::create_directories("/volume2");
        TableSet(Line("/dev/md2", "/volume1", "crashed", "loc-internal") +
                 Line("/dev/md3", "/volume2", "normal", "loc-internal") +
                 Line("/dev/md4", "/volume3", "normal", "loc-eunit"));
        VOL_INFO *pList = VEMOVolumeMountVolInfoEnum(0, 0);
        // The assertion guarantees three nodes, which the next pointers rely on.
        ASSERT_EQ(Mounts(pList), (Names{"/volume1", "/volume2", "/volume3"}));
        const VOL_INFO *p1 = pList, *p2 = p1->next, *p3 = p2->next;
        // Packs two flags into one number: 11 would be valid and writable, 10 is valid but not
        // writable, 0 is neither.
        EXPECT_EQ(p1->fsInfoValid * 10 + p1->writable, 10) << "crashed, mounted read-write";
        EXPECT_EQ(p2->fsInfoValid * 10 + p2->writable, 0) << "not mounted";
        EXPECT_EQ(p2->fsType, FS_TYPE_UNKNOWN);
        EXPECT_EQ(p2->ullTotalBytes + p2->ullAvailBytes, 0u);
        EXPECT_EQ(p3->fsInfoValid * 10 + p3->writable, 10) << "read-only mount";
        VEMOVolumeInfoListFree(pList);
    }));
}

// Attribute value 3 or a brick folder hides a volume unless the matching include flag is given.
// Value 1 hides nothing. A value that is not a number hides the volume even with the attribute
// flag set.
TEST(VolumeList, BricksAndAttributeHideInternalVolumes)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    // The attribute or brick is applied to /volume1; /volume2 stays plain and must be listed in
    // each case.
    struct Case {
        const char *name;
        const char *attr; // nullptr: none
        bool brick;
        int include;
        bool listed;
    };
    const Case cases[] = {
        {"no attribute", nullptr, false, 0, true},
        {"attribute 1", "1", false, 0, true},
        {"attribute 3", "3", false, 0, false},
        {"attribute 3, included", "3", false, VOL_INCLUDE_ATTR_HIDDEN, true},
        {"attribute not a number", "x", false, VOL_INCLUDE_ATTR_HIDDEN, false},
        {"brick folder", nullptr, true, 0, false},
        {"brick folder, included", nullptr, true, VOL_INCLUDE_GLUSTER_BRICK, true},
    };
    for (const Case &c : cases) {
        EXPECT_TRUE(PassesIsolated({.fakeRoot = true}, [&] {
            // Role 1 makes this a storage node; without that, the brick folder would not count.
            ClusterSet("yes", "1", "c1");
            VolumeMount("/volume1");
            VolumeMount("/volume2");
            if (c.attr) {
                // The added NUL is stored as part of the value, so "3" becomes two bytes.
                AttrSet("/volume1", std::string(c.attr) + '\0');
            }
            if (c.brick) {
                std::filesystem::create_directories("/volume1/vol1@brick");
            }
            TableSet(Line("/dev/md2", "/volume1", "normal", "loc-internal") +
                     Line("/dev/md3", "/volume2", "normal", "loc-internal"));
            VOL_INFO *pList = VEMOVolumeMountVolInfoEnum(0, c.include);
            EXPECT_EQ(Mounts(pList),
                      c.listed ? (Names{"/volume1", "/volume2"}) : (Names{"/volume2"}));
            VEMOVolumeInfoListFree(pList);
        })) << c.name;
    }
}

// The same folder gives 0 with role 2 and 1 with role 1. The settings change between two calls in
// one process, so the answer has to follow the current files.
TEST(VolumeList, BrickFolderCountsOnlyOnAStorageNode)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    EXPECT_TRUE(PassesIsolated({.fakeRoot = true}, [] {
        ClusterSet("yes", "2", "c1");
        VolumeMount("/volume1");
        std::filesystem::create_directories("/volume1/vol1@brick");
        EXPECT_EQ(VEMOVolumeIsUsedByGlusterfs("/volume1"), 0);
        ClusterSet("yes", "1", "c1");
        EXPECT_EQ(VEMOVolumeIsUsedByGlusterfs("/volume1"), 1);
        EXPECT_EQ(VEMOVolumeIsUsedByGlusterfs(nullptr), -1);
    }));
}

TEST(VolumeList, NoTableAndBadRows)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    EXPECT_TRUE(PassesIsolated({.fakeRoot = true}, [] {
        // A nonzero code is planted first, so reading 0 afterwards proves that the call cleared
        // it. That is how a caller tells "no volumes" from a failure, since both give a null list.
        VLIBC_ERR_SET(0x0100);
        EXPECT_EQ(VEMOVolumeMountVolInfoEnum(0, 0), nullptr);
        EXPECT_EQ(VLIBCErrGet(), 0);
        EXPECT_EQ(VEMOVolumeMountVolAllEnum(0, 0xF, 0), nullptr);
        // A line whose mount point is no volume path is passed over alone.
        VolumeMount("/volume1");
        TableSet(Line("/dev/md2", "/volume1", "normal", "loc-internal") +
                 Line("/dev/md9", "/mnt/other", "normal", "loc-internal"));
        VOL_INFO *pList = VEMOVolumeMountVolInfoEnum(0, 0);
        EXPECT_EQ(Mounts(pList), (Names{"/volume1"}));
        VEMOVolumeInfoListFree(pList);
        EXPECT_EQ(VEMOVolumeInfoListFromTable(nullptr, nullptr, 0, 0), -1);
        EXPECT_EQ(VLIBCErrGet(), 0x0D00);
    }));
}

// The user pointer carries the mask of wanted kinds, and an expansion unit location counts as
// internal. Without a mask the row is dropped, while a missing row aborts the enumeration.
TEST(VolumeList, LocationFilter)
{
    VOLTAB_ROW row = {};
    row.location = VOLTAB_LOC_EUNIT;
    unsigned internal = VOL_ENUM_INTERNAL, external = VOL_ENUM_EXTERNAL;
    EXPECT_EQ(VEMOVolumeTableLocationFilter(&row, &internal), 0);
    EXPECT_EQ(VEMOVolumeTableLocationFilter(&row, &external), VOLTAB_CB_DROP);
    EXPECT_EQ(VEMOVolumeTableLocationFilter(&row, nullptr), VOLTAB_CB_DROP);
    EXPECT_EQ(VEMOVolumeTableLocationFilter(nullptr, &internal), VOLTAB_CB_ABORT);
}

// Each case holds the numbers 1 to n in some order, including a single node and an empty list, so
// position i must hold number i + 1 after sorting.
TEST(VolumeList, SortMovesWholeNodes)
{
    const std::vector<std::vector<int>> cases = {{3, 1, 2}, {2, 1}, {1}, {}, {4, 3, 2, 1}};
    for (const std::vector<int> &numbers : cases) {
        std::vector<VOL_INFO> nodes(numbers.size());
        VOL_INFO *pHead = nullptr;
        // Building from the back gives the list the same order as numbers: {3, 1, 2} links nodes
        // 2, 1, 0 and leaves node 0 at the head. Testing before decrementing lets an empty case
        // skip the loop without the unsigned index wrapping.
        for (size_t i = numbers.size(); i-- > 0;) {
            nodes[i].volNum = numbers[i];
            nodes[i].next = pHead;
            pHead = &nodes[i];
        }
        pHead = VEMOVolumeInfoListSort(pHead);
        std::vector<const VOL_INFO *> order;
        for (const VOL_INFO *p = pHead; p; p = p->next) {
            order.push_back(p);
        }
        ASSERT_EQ(order.size(), numbers.size());
        for (size_t i = 0; i < order.size(); ++i) {
            // Every node keeps its number: the list was relinked, not copied over.
            int want = static_cast<int>(i) + 1;
            EXPECT_EQ(order[i]->volNum, want);
            // Compares addresses. For {3, 1, 2}, number 1 sits at index 1, so the first node of
            // the sorted list must be &nodes[1].
            EXPECT_EQ(order[i],
                      &nodes[std::find(numbers.begin(), numbers.end(), want) - numbers.begin()]);
        }
    }
}

} // namespace
