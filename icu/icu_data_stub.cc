// The static program's stand-in for ICU's linked-in data library: an ICU
// common data package with no entries, under the symbol name that ICU's
// library refers to, so that the data library (30 MB) is not linked in. The
// data is loaded at run time from the file VEMO_ICU_DATA_FILE names, which
// the build makes (target icu_data) and the installation puts in place.
#include <stddef.h>
#include <stdint.h>
#include <unicode/udata.h>
#include <unicode/utypes.h>

#include "core/unicode_internal.h"

namespace {

// A data header (length, magic bytes, data description) padded to 32 bytes,
// followed by the table of contents: its entry count, zero.
struct EmptyDataPackage {
    uint16_t headerSize;
    uint8_t magic1;
    uint8_t magic2;
    UDataInfo info;
    uint8_t padding[8];
    uint32_t count;
};
static_assert(offsetof(EmptyDataPackage, count) == 32);

} // namespace

extern "C" {
alignas(16) extern const EmptyDataPackage U_ICUDATA_ENTRY_POINT = {
    32,
    0xDA,
    0x27,
    {sizeof(UDataInfo),
     0,
     U_IS_BIG_ENDIAN,
     U_CHARSET_FAMILY,
     U_SIZEOF_UCHAR,
     0,
     {'C', 'm', 'n', 'D'},
     {1, 0, 0, 0},
     {0, 0, 0, 0}},
    {},
    0,
};
}

__attribute__((constructor)) static void VLIBIUnicodeDataStubInit()
{
    VLIBIUnicodeDataFileSet(VEMO_ICU_DATA_FILE);
}
