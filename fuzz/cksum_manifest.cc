// The manifest check on arbitrary manifests over a small directory: regular
// files, an empty file, a FIFO (never to be opened), links inside and out.
// The checksum tool is this program itself, bound over "/usr/bin/cksum" in a
// private mount namespace with its own /tmp.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/cksum/vemo_cksum.h"
#include "tests/lib/cksum/cksum_standin.h"

namespace {

const char *const kDir = "/tmp/fuzz/d";
bool g_ready = false;

void WriteFile(const char *path, const void *data, size_t size)
{
    FILE *fp = fopen(path, "wb");
    if (fp != NULL) {
        fwrite(data, 1, size, fp);
        fclose(fp);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    std::string why = cksum_env::EnterStandInNamespace();
    if (!why.empty()) {
        fprintf(stderr, "cksum_manifest: %s; the check is not run\n", why.c_str());
        return 0;
    }
    if (system("mkdir -p /tmp/fuzz/d/sub && cd /tmp/fuzz && echo outside > x && cd d && "
               "printf 0123456789 > a && printf ab > sub/b && : > e && mkfifo f && "
               "ln -s a l && ln -s ../x out") != 0) {
        return 0;
    }
    g_ready = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!g_ready || size == 0) {
        return 0;
    }
    WriteFile("/tmp/fuzz/d/checksum.vemo", data + 1, size - 1);
    int rc = VEMOCksumCheckDirEx(kDir, data[0] & 1);
    if (rc != 0 && (rc & 0xFF) != 0) {
        abort(); // every result is 0 or a code of the form 0xNN00
    }
    int64_t pos = static_cast<int64_t>(data[0]) - 128, value = 0, fsize = 0;
    VEMOCksumFileSampleGet("/tmp/fuzz/d/a", &pos, &value, &fsize);
    return 0;
}
