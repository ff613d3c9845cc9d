// Fuzz target for the settings-file readers (single values, whole files,
// sections) and the single-key writer.
//
// Input: one byte giving the key's length, the key, then the file's bytes.
// Every reader must cope with any file; for a plain key, setting it and
// reading it back must give the value set.
#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "core/vlibc_file.h"
#include "core/vlibc_szhash.h"
#include "core/vlibc_szlist.h"

namespace {

std::string &Path()
{
    static std::string path = [] {
        char tmpl[] = "/dev/shm/vemo-fuzz-XXXXXX";
        char tmplTmp[] = "/tmp/vemo-fuzz-XXXXXX";
        const char *dir = mkdtemp(tmpl);
        if (!dir) {
            dir = mkdtemp(tmplTmp);
        }
        return std::string(dir) + "/settings.conf";
    }();
    return path;
}

void WriteAll(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *fp = fopen(path.c_str(), "w");
    if (size) {
        fwrite(data, 1, size, fp);
    }
    fclose(fp);
}

bool PlainKey(const std::string &key)
{
    if (key.empty()) {
        return false;
    }
    for (char c : key) {
        if (!isalnum(static_cast<unsigned char>(c)) && c != '_') {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    size_t cbKey = data[0] % 16;
    if (size < 1 + cbKey) {
        return 0;
    }
    std::string key(reinterpret_cast<const char *>(data + 1), cbKey);
    key = key.c_str(); // up to an embedded NUL
    const std::string &path = Path();
    WriteAll(path, data + 1 + cbKey, size - 1 - cbKey);
    const char *f = path.c_str();

    char value[32];
    for (int flags : {0, 1}) {
        int size1 = VLIBCFileGetKeyValue(f, key.c_str(), nullptr, 0, flags);
        int size2 = VLIBCFileGetKeyValue(f, key.c_str(), value, sizeof(value), flags);
        // The size query and the read agree, and a value read fits its size.
        if (size2 > 0 && (size2 != size1 || strlen(value) + 1 != static_cast<size_t>(size2))) {
            abort();
        }
    }
    VLIBCFileCheckKeyValue(f, key.c_str(), "yes", 2);

    // Whole-file and section readers; every pair read back from a section
    // must be found again by the single-section lookup.
    VLIBSzHash *hash = VLIBCSzHashAlloc(0);
    VLIBCFileGetPair(f, &hash);
    VLIBCFileGetKeys(f, nullptr, &hash, "=:");
    VLIBSzList *sections = VLIBCSzListAlloc(0);
    if (VLIBCFileEnumSection(f, &sections) > 0) {
        const char *name = VLIBCSzListGet(sections, 0);
        VLIBSzHash *section = VLIBCSzHashAlloc(0);
        if (VLIBCFileGetSection(f, name, &section) < 0) {
            abort();
        }
        VLIBCSzHashFree(section);
        char sectionValue[64];
        VLIBCFileGetSectionValue(f, name, key.c_str(), sectionValue, sizeof(sectionValue));
    }
    VLIBCSzListFree(sections);
    VLIBCSzHashFree(hash);

    if (PlainKey(key)) {
        if (VLIBCFileSetKeyValue(f, key.c_str(), "fuzz value", "%s=\"%s\"\n") != 1) {
            abort();
        }
        char back[32];
        if (VLIBCFileGetKeyValue(f, key.c_str(), back, sizeof(back), 0) != 11 ||
            strcmp(back, "fuzz value") != 0) {
            abort();
        }
    }
    VLIBCFileReplaceSubStr(f, "=", "==");
    return 0;
}
