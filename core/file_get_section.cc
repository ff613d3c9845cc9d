#include "core/file_line_reader.h"
#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "core/vlibc_szhash.h"
#include "core/vlibc_szlist.h"

int VLIBCFileGetSection(const char *szFile, const char *szSection, VLIBSzHash **ppHash)
{
    if (!szFile || !szSection || !ppHash || !*ppHash) {
        VLIBC_ERR_SET(VLIBC_ERR_PARAM);
        return -1;
    }
    VLIBSzList *pair = VLIBCSzListAlloc(512);
    if (!pair) {
        VLIBC_ERR_SET(VLIBC_ERR_MEMORY);
        return -1;
    }
    FILE *fp = fopen(szFile, "re");
    if (!fp) {
        VLIBCSzListFree(pair);
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        return -1;
    }
    VLIBILineReader reader(fp);
    bool inSection = false;
    int ret = 0;
    while (ret == 0 && reader.Next()) {
        int cbLine = static_cast<int>(reader.len);
        if (!inSection) {
            inSection = VLIBILineIsSection(reader.line, cbLine) &&
                        VLIBCFileMatchSection(reader.line, cbLine, szSection) == 1;
            continue;
        }
        // The section ends at the next line that begins with '['. There is
        // no comment test inside a section.
        if (reader.line[0] == '[') {
            break;
        }
        // Lines that do not split (blank, no '=', empty key) are passed over.
        ret = VLIBILineStorePair(reader.line, &pair, ppHash);
    }
    VLIBCSzListFree(pair);
    if (ret == 0 && reader.Failed()) {
        VLIBC_ERR_SET(VLIBC_ERR_READ);
        ret = -1;
    }
    return ret < 0 ? -1 : (*ppHash)->nItem;
}
