// Volume path parsing and the partition-listing line: any text, bounded
// buffers, no crash; a root found always names the start of the path's
// volume type.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "updater/updater_space.h"
#include "volume/vemo_volume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str(); // up to the first NUL

    VOL_ID id;
    VEMOVolumePathParse(text.c_str(), &id);

    VOL_PATH_INFO info;
    if (VEMOVolumePathRootGet(text.c_str(), &info) == 0) {
        if (strlen(info.szRoot) >= sizeof(info.szRoot) || strncmp(info.szRoot, "/volume", 7) != 0) {
            __builtin_trap();
        }
    }

    int64_t start = 0, sectors = 0, typeId = 0;
    UPDTIPartitionLineParse(text.c_str(), &start, &sectors, &typeId);
    return 0;
}
