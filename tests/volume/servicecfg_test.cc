/*
 * Tests the service configuration calls: validation, path building, enumeration, merging of the
 * layers, and writing back. Tests that depend on the fixed system directories fill a TempRoot
 * first, then make the calls inside root.Run, whose callback reports 0 for success and another
 * number for a failed check. Afterwards they look at the files through the same TempRoot to see
 * what was moved, deleted or rewritten. A package can have one pkg.cfg in each of three
 * directories, and the expected values show which layer wins.
 */
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <sched.h>

#include <string>

#include "core/vlibc_err.h"
#include "core/vlibc_szlist.h"
#include "tests/support/host_needs.h"
#include "tests/support/isolation.h"
#include "volume/vemo_servicecfg.h"

namespace {

using vemotest::TempRoot;

// The trailing slash on these directories matters, because the tests append the file name
// directly.
const char kDefaultDir[] = "/usr/vemo/etc/vemoservice.d/";
const char kOverrideDir[] = "/usr/vemo/etc/vemoservice.override/";
const char kRuntimeDir[] = "/run/vemoservice/service/";

// Passes validation. As the default layer it gives run key 1, an enabled service and a package, so
// the layer tests can attribute a different result to the files placed above it.
const char kValidCfg[] = R"({
  "auto_start": "yes",
  "is_package": "yes",
  "init_job_map": { "upstart": ["pkg-job", "pkg-job2"] },
  "custom": ["vxr-upgrade", "other"]
})";

// Joins the items with commas, so one string comparison covers content, order and count. An empty
// list gives an empty string; pList itself must not be null.
std::string ListText(VLIBSzList *pList)
{
    std::string out;
    for (int i = 0; i < pList->nItem; i++) {
        out += std::string(i ? "," : "") + VLIBCSzListGet(pList, i);
    }
    return out;
}

// Parses and prints again without whitespace, so a comparison does not depend on how the file was
// laid out. Key order is kept and therefore still counts. Text that does not parse gives
// "<invalid>".
std::string Plain(const std::string &json)
{
    json_object *pObj = json_tokener_parse(json.c_str());
    std::string out =
        pObj ? json_object_to_json_string_ext(pObj, JSON_C_TO_STRING_PLAIN) : "<invalid>";
    // The printed text belongs to the object, so it has to be copied into out before this release.
    // json-c accepts a null object here, which covers the unparsed case.
    json_object_put(pObj);
    return out;
}

// One file content and the return value expected for it; name is printed when a check fails.
struct ValidationCase {
    const char *name;
    const char *json;
    int result;
};

// A config needs auto_start and a non-empty upstart array. required_resource may be left out, but
// if present it must be an object, and its volume may not be a bare string. Unknown keys are
// accepted. The path is passed in explicitly, so this test needs no root.Run.
TEST(ServiceCfgValidate, KeyRulesTable)
{
    const ValidationCase cases[] = {
        {"valid", kValidCfg, 0},
        {"no auto_start", R"({"init_job_map":{"upstart":["a"]}})", -1},
        {"no upstart", R"({"auto_start":"yes","init_job_map":{"sysv":["a"]}})", -1},
        {"empty upstart", R"({"auto_start":"yes","init_job_map":{"upstart":[]}})", -1},
        {"volume as string",
         R"({"auto_start":"yes","init_job_map":{"upstart":["a"]},"required_resource":{"volume":"v1"}})",
         -1},
        {"no required_resource", R"({"auto_start":"yes","init_job_map":{"upstart":["a"]}})", 0},
        {"required_resource no object",
         R"({"auto_start":"yes","init_job_map":{"upstart":["a"]},"required_resource":[1]})", -1},
        {"unknown keys pass", R"({"auto_start":"no","init_job_map":{"upstart":["a"]},"x":1})", 0},
        {"not json", "auto_start=yes", -1},
        {"array root", "[1,2]", -1},
        {"empty file", "", -1},
    };
    TempRoot root;
    for (const ValidationCase &c : cases) {
        root.Write("/svc.cfg", c.json);
        EXPECT_EQ(VEMOServiceCfgValidate(root.Host("/svc.cfg").c_str()), c.result) << c.name;
        // Failures of content share one code, 0x4000, whether the text is no JSON at all or lacks
        // a key. A missing file and a null path, tested after the loop, have codes of their own.
        if (c.result != 0) {
            EXPECT_EQ(VLIBCErrGet(), 0x4000) << c.name;
        }
    }
    EXPECT_EQ(VEMOServiceCfgValidate(root.Host("/missing.cfg").c_str()), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0700);
    EXPECT_EQ(VEMOServiceCfgValidate(nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
}

// The index selects the directory: 1 is the override layer and 2 the run-time layer, while 3 is
// out of range. The result is directory, package name and ".cfg". A null name or a buffer size of
// 0 is refused as well.
TEST(ServiceCfgPath, LayersAndBadArguments)
{
    char szPath[64];
    ASSERT_EQ(VEMOServiceCfgConfigPathGet(2, "pkg", szPath, sizeof(szPath)), 0);
    EXPECT_STREQ(szPath, "/run/vemoservice/service/pkg.cfg");
    ASSERT_EQ(VEMOServiceCfgConfigPathGet(1, "pkg", szPath, sizeof(szPath)), 0);
    EXPECT_STREQ(szPath, "/usr/vemo/etc/vemoservice.override/pkg.cfg");
    EXPECT_EQ(VEMOServiceCfgConfigPathGet(3, "pkg", szPath, sizeof(szPath)), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x0D00);
    EXPECT_EQ(VEMOServiceCfgConfigPathGet(0, nullptr, szPath, sizeof(szPath)), -1);
    EXPECT_EQ(VEMOServiceCfgConfigPathGet(0, "pkg", szPath, 0), -1);
}

// bad.cfg lacks auto_start, so enumeration moves it into the error folder and does not list it.
// notes.txt has no .cfg ending and is neither listed nor moved. The listed name is "good", without
// the extension.
TEST(ServiceCfgEnum, InvalidDefaultsMoveToErrorFolder)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    TempRoot root;
    root.Write(std::string(kDefaultDir) + "good.cfg", kValidCfg);
    root.Write(std::string(kDefaultDir) + "bad.cfg", R"({"init_job_map":{"upstart":["a"]}})");
    root.Write(std::string(kDefaultDir) + "notes.txt", "not a config");
    int rc = root.Run([] {
        // The list is compared and freed inside the callback, since just a number is handed back
        // to the test.
        VLIBSzList *pList = VLIBCSzListAlloc(512);
        int ret = VEMOServiceEnum(&pList);
        bool ok = ret == 0 && ListText(pList) == "good";
        VLIBCSzListFree(pList);
        return ok ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(root.Exists("/usr/vemo/etc/vemoservice.d/error/bad.cfg"));
    EXPECT_FALSE(root.Exists("/usr/vemo/etc/vemoservice.d/bad.cfg"));
    EXPECT_TRUE(root.Exists("/usr/vemo/etc/vemoservice.d/notes.txt"));
}

// File contents for the two upper layers, where nullptr means that the layer has no file, and the
// state expected from the merge.
struct RunStateCase {
    const char *name;
    const char *override_;
    const char *runtime;
    int runKey; // -1: the call fails with 0x4000
    int enabled;
};

// The default layer says yes, which gives run key 1. An override of "no" gives 2 and disables the
// service. A run-time "pause" wins over that "no" and gives 3, and a separate "pause" key gives 3
// as well; a paused service still counts as enabled. An unknown word fails the call, whereas an
// override that cannot be parsed lets the default through.
TEST(ServiceCfgRunKey, LayersMergeInOrder)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    const RunStateCase cases[] = {
        {"default only", nullptr, nullptr, 1, 1},
        {"override no", R"({"auto_start":"no"})", nullptr, 2, 0},
        {"runtime pause", R"({"auto_start":"no"})", R"({"auto_start":"pause"})", 3, 1},
        {"paused yes", nullptr, R"({"pause":"yes"})", 3, 1},
        {"bad word", R"({"auto_start":"maybe"})", nullptr, -1, 0},
        {"unparseable override reads empty", "{not json", nullptr, 1, 1},
    };
    for (const RunStateCase &c : cases) {
        // A new root for each row keeps the override and run-time files of one case out of the
        // next.
        TempRoot root;
        root.Write(std::string(kDefaultDir) + "pkg.cfg", kValidCfg);
        if (c.override_ != nullptr) {
            root.Write(std::string(kOverrideDir) + "pkg.cfg", c.override_);
        }
        if (c.runtime != nullptr) {
            root.Write(std::string(kRuntimeDir) + "pkg.cfg", c.runtime);
        }
        int rc = root.Run([&c] {
            // 0 is not among the expected keys, so a call that succeeds without filling in the
            // value fails the comparison.
            int runKey = 0;
            int ret = VEMOServiceCfgRunKeyGet("pkg", &runKey);
            // The && chain runs left to right, so the error code is read before
            // VEMOServiceIsEnabled gets a chance to change it. A service whose run key cannot be
            // determined counts as not enabled.
            if (c.runKey < 0) {
                return ret == -1 && VLIBCErrGet() == 0x4000 && VEMOServiceIsEnabled("pkg") == 0 ? 0
                                                                                                : 1;
            }
            return ret == 0 && runKey == c.runKey && VEMOServiceIsEnabled("pkg") == c.enabled ? 0
                                                                                              : 1;
        });
        EXPECT_EQ(rc, 0) << c.name;
    }
}

// The override is valid JSON but an array. Asking for layer 1 yields null, the file is gone
// afterwards, and the enabled and package answers come from the default layer.
TEST(ServiceCfgRootObject, OverrideThatIsNoObjectIsDeleted)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    TempRoot root;
    root.Write(std::string(kDefaultDir) + "pkg.cfg", kValidCfg);
    root.Write(std::string(kOverrideDir) + "pkg.cfg", R"(["auto_start","no"])");
    int rc = root.Run([] {
        // The numbers 1 and 2 tell from the printed rc whether the object lookup or the merged
        // answers went wrong.
        if (VEMOServiceCfgRootObjectGet("pkg", 1) != nullptr) {
            return 1;
        }
        return VEMOServiceIsEnabled("pkg") == 1 && VEMOServiceIsPackage("pkg") == 1 ? 0 : 2;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(root.Exists(std::string(kOverrideDir) + "pkg.cfg"));
}

// Get adds to what the list already holds and skips items that are present. The list starts with
// "c" and the override has b, b, c, so "b" is added once and the result is "c,b". The default's
// pkg-job entries do not appear, because the override's upstart replaces them. 0x200 is not an
// accepted info value.
TEST(ServiceCfgConfigInfo, GetMergesWithoutDuplicatesAndSetWritesTheRowsLayer)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    TempRoot root;
    root.Write(std::string(kDefaultDir) + "pkg.cfg", kValidCfg);
    root.Write(std::string(kOverrideDir) + "pkg.cfg",
               R"({"keep":"me","init_job_map":{"upstart":["b","b","c"]}})");
    int rc = root.Run([] {
        VLIBSzList *pList = VLIBCSzListAlloc(512);
        VLIBCSzListPush(&pList, "c");
        bool ok = VEMOServiceCfgConfigInfoGet("pkg", SERVICECFG_INFO_UPSTART, &pList) == 0 &&
                  ListText(pList) == "c,b";
        // Without this the job names c and b would be stored as volumes along with v1 and v2.
        VLIBCSzListRemoveAll(pList);
        VLIBCSzListPush(&pList, "v1");
        VLIBCSzListPush(&pList, "v2");
        ok = ok && VEMOServiceCfgConfigInfoSet("pkg", SERVICECFG_INFO_VOLUME, pList) == 0;
        ok = ok && VEMOServiceCfgConfigInfoGet("pkg", 0x200, &pList) == -1 &&
             VLIBCErrGet() == 0x0D00;
        VLIBCSzListFree(pList);
        return ok ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
    // The volume list lands in the override file as a new key after the existing ones. "keep" and
    // the doubled "b" survive, since duplicates are dropped in the caller's list and not in the
    // file.
    EXPECT_EQ(
        Plain(root.Read(std::string(kOverrideDir) + "pkg.cfg")),
        R"({"keep":"me","init_job_map":{"upstart":["b","b","c"]},"required_resource":{"volume":["v1","v2"]}})");
    struct stat st {};
    ASSERT_EQ(stat(root.Host(std::string(kOverrideDir) + "pkg.cfg").c_str(), &st), 0);
    // The mask keeps the set-id and sticky bits too, so the mode must be exactly 0644.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// Removing an item from the run-time "custom" list hides it in the merged
// view also when the item came from a lower layer.
TEST(ServiceCfgConfigInfo, EmptiedCustomListStaysEmptyOverLowerLayers)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    TempRoot root;
    root.Write(std::string(kDefaultDir) + "pkg.cfg", kValidCfg);
    int rc = root.Run([] {
        VLIBSzList *pList = VLIBCSzListAlloc(512);
        // No run-time file exists yet, so both items come from the default layer.
        bool ok = VEMOServiceCfgConfigInfoGet("pkg", SERVICECFG_INFO_CUSTOM, &pList) == 0 &&
                  ListText(pList) == "vxr-upgrade,other";
        // Find supplies the index that Remove takes.
        VLIBCSzListRemove(pList, VLIBCSzListFind(pList, "vxr-upgrade"));
        ok = ok && VEMOServiceCfgConfigInfoSet("pkg", SERVICECFG_INFO_CUSTOM, pList) == 0;
        // Get appends, so leftovers from the first read would hide what was really stored.
        VLIBCSzListRemoveAll(pList);
        ok = ok && VEMOServiceCfgConfigInfoGet("pkg", SERVICECFG_INFO_CUSTOM, &pList) == 0 &&
             ListText(pList) == "other";
        VLIBCSzListRemoveAll(pList);
        // A null list is treated as an empty one. The default layer still has "custom", so the
        // emptiness must be recorded explicitly for the next Get to return nothing.
        ok = ok && VEMOServiceCfgConfigInfoSet("pkg", SERVICECFG_INFO_CUSTOM, nullptr) == 0;
        ok = ok && VEMOServiceCfgConfigInfoGet("pkg", SERVICECFG_INFO_CUSTOM, &pList) == 0 &&
             pList->nItem == 0;
        VLIBCSzListFree(pList);
        return ok ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
    // The run-time file holds an empty array, not a missing key, and that array is what hides the
    // default's items. The default file itself is not edited.
    EXPECT_EQ(Plain(root.Read(std::string(kRuntimeDir) + "pkg.cfg")), R"({"custom":[]})");
    EXPECT_NE(root.Read(std::string(kDefaultDir) + "pkg.cfg").find("vxr-upgrade"),
              std::string::npos);
}

// Counterpart of the previous test: no lower layer has "custom", so there is nothing to hide and
// the key is dropped instead of being stored as []. The unrelated key "other" stays.
TEST(ServiceCfgConfigInfo, EmptyListWithoutLowerKeyRemovesIt)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    TempRoot root;
    root.Write(std::string(kDefaultDir) + "pkg.cfg",
               R"({"auto_start":"yes","init_job_map":{"upstart":["a"]}})");
    root.Write(std::string(kRuntimeDir) + "pkg.cfg", R"({"custom":["x"],"other":1})");
    int rc = root.Run([] {
        return VEMOServiceCfgConfigInfoSet("pkg", SERVICECFG_INFO_CUSTOM, nullptr) == 0 ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Plain(root.Read(std::string(kRuntimeDir) + "pkg.cfg")), R"({"other":1})");
}

// A write that fails (here: the file system is full) leaves the old file
// whole and no temporary file behind.
TEST(ServiceCfgObjectWrite, FullFileSystemKeepsOldFile)
{
    VEMOTEST_SKIP_IF_MISSING(vemotest::MissingRoot());
    TempRoot root;
    root.Mkdir("/full");
    const std::string dir = root.Host("/full");
    // The small tmpfs vanishes with the child's mount namespace.
    int rc = vemotest::RunIsolated({.tmpfs = {{dir, "size=16k"}}}, [&] {
        const std::string cfg = dir + "/pkg.cfg";
        // The old config is written and closed while there is still room; the filler then takes
        // the rest.
        FILE *fp = fopen(cfg.c_str(), "w");
        fputs(R"({"old":true})", fp);
        fclose(fp);
        fp = fopen((dir + "/filler").c_str(), "w");
        std::string block(4096, 'f');
        // The flush pushes each block out of the stdio buffer, so a full file system shows up
        // here. With 16k in total, at most four blocks of 4096 bytes fit, and the loop ends
        // quickly.
        while (fwrite(block.data(), 1, block.size(), fp) == block.size() && fflush(fp) == 0) {
        }
        fclose(fp);
        json_object *pObj = json_object_new_object();
        // The 64 KiB string is larger than the whole file system, so the write cannot succeed.
        // Adding it hands its ownership to pObj, and one json_object_put frees both.
        json_object_object_add(pObj, "big",
                               json_object_new_string(std::string(64 * 1024, 'x').c_str()));
        int ret = VEMOServiceCfgObjectWrite(cfg.c_str(), pObj);
        json_object_put(pObj);
        // Two entries are expected, pkg.cfg and filler; a leftover temporary file would make
        // three.
        int entries = 0;
        for ([[maybe_unused]] auto &e : std::filesystem::directory_iterator(dir)) {
            entries++;
        }
        char szOld[64] = {0};
        fp = fopen(cfg.c_str(), "r");
        fgets(szOld, sizeof(szOld), fp);
        fclose(fp);
        // Code 1 means that the call reported the wrong result, code 2 that it left the directory
        // or the old file in the wrong state.
        if (ret != -1 || VLIBCErrGet() != 0x0B00) {
            return 1;
        }
        return entries == 2 && std::string(szOld) == R"({"old":true})" ? 0 : 2;
    });
    EXPECT_EQ(rc, 0);
}

} // namespace
