// Version records from arbitrary file contents, and the build-phase
// comparison of arbitrary texts.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "updater/updater_version.h"

namespace {

// Feeds one input to the patch and system version readers as file contents, then to the
// build-phase comparison as two texts. The files live in a temporary directory whose name gDir
// keeps for the whole process, so later inputs overwrite them, and Cleanup removes them at exit.
std::string gDir;

void Write(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *fp = fopen(path.c_str(), "w");
    if (fp) {
        fwrite(data, 1, size, fp);
        fclose(fp);
    }
}

void Cleanup()
{
    // rmdir removes only empty directories, so the files go first and the inner directory before
    // gDir.
    for (const char *name : {"/VERSION", "/etc.defaults/VERSION", "/etc.defaults/vemoinfo.conf"}) {
        unlink((gDir + name).c_str());
    }
    rmdir((gDir + "/etc.defaults").c_str());
    rmdir(gDir.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (gDir.empty()) {
        char tmpl[] = "/tmp/fuzz_version.XXXXXX";
        gDir = mkdtemp(tmpl);
        mkdir((gDir + "/etc.defaults").c_str(), 0755);
        atexit(Cleanup);
    }
    Write(gDir + "/VERSION", data, size);
    UPDT_PATCH_VERSION patch;
    int err = 0;
    if (UPDTGetPatchVersion(gDir.c_str(), &patch, &err) == 0) {
        // A successful read promises a nonzero build number and a version of at least 100.
        if (patch.buildNumber == 0 || patch.version < 100) {
            abort();
        }
    } else if (err != 7 && err != 9) {
        abort();
    }
    Write(gDir + "/etc.defaults/VERSION", data, size);
    Write(gDir + "/etc.defaults/vemoinfo.conf", data, size);
    UPDT_SYS_VERSION sys;
    // Cleared so that a code left by the patch reader is not taken for one of this call.
    err = 0;
    if (UPDTGetSysVersion(gDir.c_str(), &sys, &err) != 0 && err != 6 && err != 8) {
        abort();
    }

    std::string text(reinterpret_cast<const char *>(data), size);
    size_t cut = text.find('\0');
    std::string a = text.substr(0, cut);
    // The second text ends at the next NUL; without a first NUL it is empty.
    std::string b = cut == std::string::npos ? "" : text.substr(cut + 1).c_str();
    int ab = UPDTParseBuildPhase(a.c_str(), b.c_str());
    int ba = UPDTParseBuildPhase(b.c_str(), a.c_str());
    // Swapping the texts must flip the sign, which also forces 0 for two equal texts.
    if (ab < -1 || ab > 1 || ab != -ba) {
        abort();
    }
    return 0;
}
