// The line parsers of the high-availability library: node status lines,
// resource locations, the member list, interface names and host-name words.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "ha/ha_crm_internal.h"
#include "ha/ha_node.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str(); // up to the first NUL

    std::string name;
    int bits = -1;
    if (HANodeStatusLineParse(text.c_str(), name, &bits)) {
        if (name.find(':') != std::string::npos || (bits & ~0x7E) != 0) {
            __builtin_trap();
        }
    }
    if (HACrmLocateLineHost(text, name) && (name.empty() || name.find(' ') != std::string::npos)) {
        __builtin_trap();
    }
    if (HACrmNodeListLineName(text, name) && name.find(' ') != std::string::npos) {
        __builtin_trap();
    }
    HA_IF_ID id = {-1, -1};
    if (HAIfIdGet(text.c_str(), &id) == 0 &&
        (id.type == HA_IF_OTHER || id.index < -9 || id.index > 99)) {
        __builtin_trap();
    }
    if (HAHostnameIsWord(text.c_str()) == 1 &&
        (text.empty() || text[0] == '-' ||
         text.find_first_not_of(
             "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-") !=
             std::string::npos)) {
        __builtin_trap();
    }
    return 0;
}
