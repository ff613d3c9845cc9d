#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unicode/udata.h>
#include <unistd.h>

#include "core/unicode_internal.h"
#include "core/vlibc_err.h"

static const char *s_dataFile;
static bool s_loaded;

void VLIBIUnicodeDataFileSet(const char *path) { s_dataFile = path; }

// ICU trusts the offsets of a common data package's table of contents, so a
// truncated or foreign file is checked here before ICU sees it: the header
// (length, magic 0xDA 0x27, "CmnD" version 1, little-endian ASCII, 16-bit
// units), then every entry's name and item inside the file, in order.
static bool VLIBIUnicodeDataIsPackage(const uint8_t *data, size_t size)
{
    if (size < 4 + sizeof(UDataInfo)) {
        return false;
    }
    uint16_t headerSize;
    memcpy(&headerSize, data, sizeof(headerSize));
    UDataInfo info;
    memcpy(&info, data + 4, sizeof(info));
    if (data[2] != 0xDA || data[3] != 0x27 || headerSize < 4 + sizeof(UDataInfo) ||
        headerSize % 4 != 0 || (size_t)headerSize + 4 > size || info.isBigEndian != 0 ||
        info.charsetFamily != U_ASCII_FAMILY || info.sizeofUChar != 2 ||
        memcmp(info.dataFormat, "CmnD", 4) != 0 || info.formatVersion[0] != 1) {
        return false;
    }
    const uint8_t *toc = data + headerSize;
    size_t tocSize = size - headerSize;
    uint32_t count;
    memcpy(&count, toc, sizeof(count));
    if (count > (tocSize - 4) / 8) {
        return false;
    }
    uint32_t lastData = 4 + 8 * count;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t offsets[2]; // name, item
        memcpy(offsets, toc + 4 + 8 * i, sizeof(offsets));
        if (offsets[0] >= tocSize || !memchr(toc + offsets[0], '\0', tocSize - offsets[0]) ||
            offsets[1] < lastData || offsets[1] % 4 != 0 || tocSize - offsets[1] < 4) {
            return false;
        }
        lastData = offsets[1];
    }
    return true;
}

int VLIBIUnicodeDataLoad()
{
    if (!s_dataFile || s_loaded) {
        return 0;
    }
    int fd = open(s_dataFile, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        return -1;
    }
    struct stat st;
    void *data = MAP_FAILED;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        data = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
    }
    close(fd);
    if (data == MAP_FAILED) {
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        return -1;
    }
    UErrorCode status = U_ZERO_ERROR;
    if (VLIBIUnicodeDataIsPackage((const uint8_t *)data, (size_t)st.st_size)) {
        udata_setCommonData(data, &status);
    } else {
        status = U_INVALID_FORMAT_ERROR;
    }
    if (U_FAILURE(status)) {
        munmap(data, (size_t)st.st_size);
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        return -1;
    }
    // The mapping stays for the life of the process: ICU keeps pointers into it.
    s_loaded = true;
    return 0;
}
