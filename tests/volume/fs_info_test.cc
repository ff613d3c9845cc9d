// File-system records, free space, mount-point listing and mkdir -p, on real
// mounts in a private mount namespace and on temporary directories.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/vlibc_err.h"
#include "core/vlibc_szlist.h"
#include "tests/support/files.h"
#include "tests/support/host_needs.h"
#include "tests/support/isolation.h"
#include "tests/support/loop_image.h"
#include "volume/fs_internal.h"
#include "volume/vemo_fs.h"

using vemotest::LoopImage;
using vemotest::Sh;
using vemotest::TempDir;

namespace {

// Builds a list whose order the tests rely on, since record i belongs to item i. The push takes
// the pointer's address because growing the list may move it, so an older copy of the pointer must
// not be used. The caller frees the list.
VLIBSzList *ListOf(const std::vector<std::string> &items)
{
    VLIBSzList *pList = VLIBCSzListAlloc(1024);
    for (const std::string &s : items) {
        VLIBCSzListPush(&pList, s.c_str());
    }
    return pList;
}

// The count is the length of the list and not the number of records found: slots without a record
// hold null and are passed to the free function as well. The array is a separate allocation and
// goes last.
void RecordsFree(FS_INFO **rgp, int count)
{
    for (int i = 0; i < count; i++) {
        VEMOFSInfoFree(rgp[i]);
    }
    free(rgp);
}

} // namespace

// Real mounts: an ext4 loop, an ext3 loop remounted read-only, a tmpfs, a
// ramfs (magic outside the table: dropped) and a plain directory.
TEST(FSInfo, RealMountsOneRecordPerKnownMount)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingLoopControl());
    TempDir dir;
    EXPECT_TRUE(vemotest::PassesIsolated({.ipc = true}, [&] {
        // Declared before the mounts are made, so the images are destroyed when the lambda ends,
        // after the unmounts at its bottom.
        LoopImage ext4(dir.path(), "v1.img", 16, "mkfs.ext4");
        LoopImage ext3(dir.path(), "v2.img", 16, "mkfs.ext3");
        ASSERT_TRUE(ext4.ok() && ext3.ok());
        const std::string v1 = dir.path() + "/v1", v2 = dir.path() + "/v2", t = dir.path() + "/t",
                          r = dir.path() + "/r", nomnt = dir.path() + "/nomnt";
        for (const std::string &d : {v1, v2, t, r, nomnt}) {
            ASSERT_EQ(0, mkdir(d.c_str(), 0755));
        }
        ASSERT_EQ(0, mount(ext4.device.c_str(), v1.c_str(), "ext4", 0, nullptr));
        ASSERT_EQ(0, mount(ext3.device.c_str(), v2.c_str(), "ext3", MS_RDONLY, nullptr));
        ASSERT_EQ(0, mount("tmpfs", t.c_str(), "tmpfs", 0, "size=4m"));
        ASSERT_EQ(0, mount("ramfs", r.c_str(), "ramfs", 0, nullptr));

        // The order differs from that of the mounts, so records stored in mount order would end up
        // in the wrong slots. The plain directory and the ramfs sit in the middle to leave gaps at
        // 1 and 2.
        VLIBSzList *pList = ListOf({v1, nomnt, r, v2, t});
        FS_INFO **rgp = nullptr;
        // The result counts the records found, three for v1, v2 and t, while the array has one
        // slot for each of the five items.
        ASSERT_EQ(3, FSInfoGetAll(pList, &rgp));
        ASSERT_NE(nullptr, rgp[0]);
        EXPECT_STREQ(v1.c_str(), rgp[0]->szMountPoint);
        EXPECT_STREQ(ext4.device.c_str(), rgp[0]->szDevice);
        EXPECT_EQ(FS_TYPE_EXT4, rgp[0]->type);
        EXPECT_EQ(FS_ACCESS_RW, rgp[0]->access);
        EXPECT_GT(rgp[0]->ullTotalBytes, 8ull << 20);
        EXPECT_LE(rgp[0]->ullAvailBytes, rgp[0]->ullTotalBytes);
        // A new ext4 file system already uses some inodes, so the total must be greater than the
        // free number. Swapped fields would fail here.
        EXPECT_GT(rgp[0]->ullTotalInodes, rgp[0]->ullFreeInodes);
        EXPECT_EQ(nullptr, rgp[1]);
        EXPECT_EQ(nullptr, rgp[2]);
        ASSERT_NE(nullptr, rgp[3]);
        EXPECT_EQ(FS_TYPE_EXT3, rgp[3]->type);
        EXPECT_EQ(FS_ACCESS_RO, rgp[3]->access);
        ASSERT_NE(nullptr, rgp[4]);
        // A tmpfs is reported with the ext3 type. The mount table test depends on the same rule
        // for its ext3 row.
        EXPECT_EQ(FS_TYPE_EXT3, rgp[4]->type);
        // The mount option size=4m makes 4194304 bytes, and nothing has been stored yet, so the
        // available space equals the total.
        EXPECT_EQ(4ull << 20, rgp[4]->ullTotalBytes);
        EXPECT_EQ(4ull << 20, rgp[4]->ullAvailBytes);
        RecordsFree(rgp, 5);
        VLIBCSzListFree(pList);

        FS_INFO *pInfo = nullptr;
        EXPECT_EQ(1, VEMOFSInfoGet(v1.c_str(), &pInfo));
        ASSERT_NE(nullptr, pInfo);
        EXPECT_STREQ(ext4.device.c_str(), pInfo->szDevice);
        VEMOFSInfoFree(pInfo);
        // A value that is neither null nor valid shows that the call itself sets the pointer to
        // null when the directory is no mount point. That outcome is 0, apart from the -1 for null
        // arguments.
        pInfo = reinterpret_cast<FS_INFO *>(1);
        EXPECT_EQ(0, VEMOFSInfoGet(nomnt.c_str(), &pInfo));
        EXPECT_EQ(nullptr, pInfo);
        EXPECT_EQ(-1, VEMOFSInfoGet(nullptr, &pInfo));
        EXPECT_EQ(-1, VEMOFSInfoGet(v1.c_str(), nullptr));

        EXPECT_EQ(4ull << 20, VEMOFSGetFSAvailSize((t).c_str()));
        // Zero also stands for failure in this function, so a caller cannot tell a bad path from a
        // full file system by the result.
        EXPECT_EQ(0ull, VEMOFSGetFSAvailSize((dir.path() + "/missing").c_str()));
        EXPECT_EQ(0ull, VEMOFSGetFSAvailSize(nullptr));
        // The loop file systems have to be released before the image objects are destroyed,
        // because a mounted file system keeps its loop device busy. The tmpfs and ramfs mounts
        // have no device to give back.
        umount(v1.c_str());
        umount(v2.c_str());
    }));
}

// Mount tables of our own over tmpfs directories: type words, access rules,
// "aufs", a mount point listed twice, and the filter of the listing.
class FSTable : public ::testing::Test {
  protected:
    TempDir dir;
    // Empty until Table is called; each call rewrites the same file.
    std::string table;
    // Gives the full path of a name in the test's directory. The table's lines and the list's
    // items are both built with it, so they match character for character.
    std::string D(const char *name) { return dir.path() + "/" + name; }
    void Table(const std::string &lines)
    {
        table = dir.path() + "/mounts";
        vemotest::WriteFile(table, lines);
    }
};

TEST_F(FSTable, TypeWordsAccessAndOrder)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    EXPECT_TRUE(vemotest::PassesIsolated({.ipc = true}, [&] {
        // All directories below lie on this one tmpfs, so they share its magic and the differences
        // between the records come from the table's text. The mount has to come before the
        // directories and the table, which it would otherwise hide.
        ASSERT_EQ(0, mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=1m"));
        for (const char *n : {"a", "b", "c", "d", "e", "f"}) {
            ASSERT_EQ(0, mkdir(D(n).c_str(), 0755));
        }
        // The options decide the access: "ro" makes a record read-only, and so does
        // "errors=corrupt" although the same line says "rw". Directory e has two lines with
        // different types, for the item that is listed twice.
        Table("src1 " + D("a") + " fuse.gvfsd-fuse rw,relatime 0 0\n" + "src2 " + D("b") +
              " ext3 rw,errors=corrupt 0 0\n" + "src3 " + D("c") + " aufs rw 0 0\n" + "src4 " +
              D("d") + " fuse.vemodedup-fused ro,relatime 0 0\n" + "src5 " + D("e") +
              " ext4 rw 0 0\n" + "src6 " + D("e") + " fuse.glusterfs rw 0 0\n" + "src7 " + D("f") +
              " fuseblk.ntfs rw 0 0\n");
        struct Row {
            const char *name;
            // For the row without a device neither the type nor the access is compared, so -100 is
            // a mere filler.
            int type;
            int access;
            const char *device;
        };
        const Row rows[] = {
            {"a", FS_TYPE_GVFS, FS_ACCESS_RW, "src1"},
            {"b", FS_TYPE_EXT3, FS_ACCESS_RO, "src2"}, // tmpfs magic decides
            {"c", -100, 0, nullptr},                   // aufs never appears
            {"d", FS_TYPE_DEDUP, FS_ACCESS_RO, "src4"},
            {"e", FS_TYPE_EXT4, FS_ACCESS_RW, "src5"},      // first line in table order
            {"e", FS_TYPE_GLUSTERFS, FS_ACCESS_RW, "src6"}, // named twice: the next line
            {"f", FS_TYPE_NTFS, FS_ACCESS_RW, "src7"},
        };
        std::vector<std::string> items;
        for (const Row &r : rows) {
            // Items follow the rows one for one, which lets the loop below compare rgp[i] with
            // rows[i]. The repeated e gives two items and two slots.
            items.push_back(D(r.name));
        }
        VLIBSzList *pList = ListOf(items);
        FS_INFO **rgp = nullptr;
        // Seven items give six records, since the aufs line yields none and its slot stays null.
        ASSERT_EQ(6, VEMOIFSInfoGetAll(table.c_str(), pList, &rgp));
        for (size_t i = 0; i < std::size(rows); i++) {
            SCOPED_TRACE(i);
            if (!rows[i].device) {
                EXPECT_EQ(nullptr, rgp[i]);
                continue;
            }
            ASSERT_NE(nullptr, rgp[i]);
            EXPECT_EQ(rows[i].type, rgp[i]->type);
            EXPECT_EQ(rows[i].access, rgp[i]->access);
            EXPECT_STREQ(rows[i].device, rgp[i]->szDevice);
        }
        RecordsFree(rgp, std::size(rows));
        VLIBCSzListFree(pList);

        // An empty list: nothing allocated, nothing divided.
        VLIBSzList *pEmpty = VLIBCSzListAlloc(512);
        // Set to a bad address so that the null expected afterwards must have been written by the
        // call. An empty list succeeds with 0, while a table that cannot be opened gives -1; both
        // leave null.
        rgp = reinterpret_cast<FS_INFO **>(1);
        EXPECT_EQ(0, VEMOIFSInfoGetAll(table.c_str(), pEmpty, &rgp));
        EXPECT_EQ(nullptr, rgp);
        rgp = reinterpret_cast<FS_INFO **>(1);
        EXPECT_EQ(-1, VEMOIFSInfoGetAll((dir.path() + "/none").c_str(), pEmpty, &rgp));
        EXPECT_EQ(nullptr, rgp);
        EXPECT_EQ(-1, VEMOIFSInfoGetAll(table.c_str(), nullptr, &rgp));
        VLIBCSzListFree(pEmpty);
    }));
}

// Needs neither root nor real mounts, because the listing goes by the text of the table and these
// paths need not exist.
TEST_F(FSTable, PathEnumFilters)
{
    Table("d1 /volume1 ext4 rw,relatime 0 0\n"
          "d2 /volume2 ext3 ro,relatime 0 0\n"
          "d3 /volumeUSB1/usbshare vfat rw 0 0\n"
          "d4 /volume3 aufs rw 0 0\n"
          "d5 /tmp tmpfs rw 0 0\n");
    struct Row {
        const char *prefix;
        unsigned flags;
        const char *expected;
    };
    // The prefix is compared by characters and not by path components, so "/volume" also takes in
    // /volumeUSB1/usbshare. Flags of 0 do not filter by access and give the same as both flags
    // together. The aufs line is left out in every row.
    const Row rows[] = {
        {"/volume", FS_PATH_FILTER_RW, "/volume1,/volumeUSB1/usbshare"},
        {"/volume", FS_PATH_FILTER_RO, "/volume2"},
        {"/volume", 0, "/volume1,/volume2,/volumeUSB1/usbshare"},
        {nullptr, FS_PATH_FILTER_RW | FS_PATH_FILTER_RO,
         "/volume1,/volume2,/volumeUSB1/usbshare,/tmp"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.expected);
        // The list starts with one entry, which must still be at the front afterwards: the call
        // appends and does not replace.
        VLIBSzList *pList = ListOf({"/first"});
        FS_PATH_FILTER filter = {r.prefix, r.flags};
        ASSERT_EQ(0, VEMOIFSPathEnum(table.c_str(), &filter, &pList));
        char out[512];
        ASSERT_GE(VLIBCSzListDump2Str(pList, ",", out, sizeof(out)), 0);
        EXPECT_EQ(std::string("/first,") + r.expected, out);
        VLIBCSzListFree(pList);
    }
    VLIBSzList *pList = ListOf({});
    EXPECT_EQ(0, VEMOIFSPathEnum(table.c_str(), nullptr, &pList));
    // A null filter lets through all five lines except the aufs one.
    EXPECT_EQ(4, pList->nItem);
    EXPECT_EQ(-1, VEMOIFSPathEnum((dir.path() + "/none").c_str(), nullptr, &pList));
    EXPECT_EQ(-1, VEMOIFSPathEnum(table.c_str(), nullptr, nullptr));
    VLIBCSzListFree(pList);
}

// mkdir -p: creation, the mode under any umask, a file in the way (inner and
// last component, with and without replacing), the end pointer, the owner.
class MkdirP : public ::testing::Test {
  protected:
    TempDir dir;
    std::string P(const char *rel) { return dir.path() + "/" + rel; }
    // A path that cannot be examined gives 0, which equals none of the modes expected below, so an
    // absent directory fails the comparison.
    mode_t ModeOf(const char *rel)
    {
        struct stat st;
        return stat(P(rel).c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }
};

TEST_F(MkdirP, CreatesWithExactModeAndKeepsUmask)
{
    // The mask belongs to the whole process. It is fixed here to make the modes predictable and
    // put back at the end for the tests that follow.
    mode_t old = umask(022);
    std::string path = P("a/b/c/");
    char *end = nullptr;
    // The arguments after the end pointer are the replace switch, the owner, the group and the
    // mode. An owner or group of -1 leaves it as created.
    EXPECT_EQ(0, VEMOFSMkdirP(path.c_str(), &end, 0, -1, -1, 0700));
    EXPECT_EQ(path.c_str() + path.size() - 1, end); // the '/' that ends "c"
    EXPECT_EQ(0700u, ModeOf("a"));
    EXPECT_EQ(0700u, ModeOf("a/b"));
    EXPECT_EQ(0700u, ModeOf("a/b/c"));
    // umask returns the mask that was in force, so this checks that the call restored 022 and sets
    // the same value again.
    EXPECT_EQ(022u, umask(022));
    // Mode -1: 0777 under the umask; the existing parts keep their mode.
    EXPECT_EQ(0, VEMOFSMkdirP(P("a/b/d").c_str(), nullptr, 0, -1, -1, -1));
    // 0777 without the bits of 022 is 0755. The parents were made with 0700 and must not be
    // touched.
    EXPECT_EQ(0755u, ModeOf("a/b/d"));
    EXPECT_EQ(0700u, ModeOf("a/b"));
    // The root directory has no component to create, and the call still succeeds.
    EXPECT_EQ(0, VEMOFSMkdirP("/", &end, 0, -1, -1, 0700));
    umask(old);
}

// A file in an inner place gives a not-a-directory error, and one in the last place an
// already-exists error. With replacing on, the file gives way to a directory in both places and
// the whole path is made.
TEST_F(MkdirP, FileInTheWay)
{
    struct Row {
        const char *file; // regular file made first
        int replace;
        int ret;
        int code;
        int err;
        // On failure the pointer stands just behind the component in the way: "/c/" for a file at
        // b, "/" for one at c. On success it stands at the slash that ends the path, so "/" alone
        // does not tell the two outcomes apart.
        const char *endAt; // rest of the path at the end pointer
    };
    const Row rows[] = {
        {"a/b", 0, -1, VEMO_FS_ERR_NOTDIR, ENOTDIR, "/c/"},
        {"a/b/c", 0, -1, VEMO_FS_ERR_EXIST, EEXIST, "/"},
        {"a/b", 1, 0, 0, 0, "/"},
        {"a/b/c", 1, 0, 0, 0, "/"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.file) + (r.replace ? " replaced" : ""));
        // Starts each row from a fresh tree. The last command clears the place for the file: it
        // removes the directory a/b when the file goes there and finds nothing for a/b/c.
        Sh("rm -rf '" + P("a") + "'; mkdir -p '" + P("a/b") + "'; rm -rf '" + P(r.file) + "'");
        vemotest::WriteFile(P(r.file), "x");
        std::string path = P("a/b/c/");
        char *end = nullptr;
        // Both ways of reporting are cleared, so the failing rows prove that the call set the
        // library's code and errno alike.
        VLIBCErrSet(0, "", 0);
        errno = 0;
        EXPECT_EQ(r.ret, VEMOFSMkdirP(path.c_str(), &end, r.replace, -1, -1, 0755));
        EXPECT_STREQ(r.endAt, end);
        if (r.ret) {
            EXPECT_EQ(r.code, VLIBCErrGet());
            EXPECT_EQ(r.err, errno);
        } else {
            EXPECT_EQ(0755u, ModeOf("a/b/c"));
        }
    }
    VLIBCErrSet(0, "", 0);
    EXPECT_EQ(-1, VEMOFSMkdirP(nullptr, nullptr, 0, -1, -1, -1));
    EXPECT_EQ(VLIBC_ERR_PARAM, VLIBCErrGet());
    // Cleared again, or the code from the null path would also satisfy the check for the empty
    // one.
    VLIBCErrSet(0, "", 0);
    EXPECT_EQ(-1, VEMOFSMkdirP("", nullptr, 0, -1, -1, -1));
    EXPECT_EQ(VLIBC_ERR_PARAM, VLIBCErrGet());
}

// The given owner applies to the directories the call creates. The existing parent stays with
// root, so a call that changed the whole path would fail at the first check.
TEST_F(MkdirP, OwnerOfNewDirectoriesOnly)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    ASSERT_EQ(0, mkdir(P("old").c_str(), 0755));
    EXPECT_EQ(0, VEMOFSMkdirP(P("old/new/newer").c_str(), nullptr, 0, 1024, -1, 0755));
    struct stat st;
    ASSERT_EQ(0, stat(P("old").c_str(), &st));
    EXPECT_EQ(0u, st.st_uid);
    for (const char *rel : {"old/new", "old/new/newer"}) {
        ASSERT_EQ(0, stat(P(rel).c_str(), &st));
        EXPECT_EQ(1024u, st.st_uid);
        // The group was passed as -1, so the new directories keep the group they got at creation,
        // here the effective group of the process.
        EXPECT_EQ(getegid(), st.st_gid);
    }
}
