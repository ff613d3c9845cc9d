// The enumeration cache's records: any bytes give terminated strings within
// the record's fields, and a record packed again reads back the same.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "disk/vemo_disk.h"

// Cuts the input into whole records and sends each through unpack, pack and unpack; a tail shorter
// than one record is ignored.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    for (size_t off = 0; off + VEMO_DISK_ENUM_DETAIL_SIZE <= size;
         off += VEMO_DISK_ENUM_DETAIL_SIZE) {
        DISK_INFO disk;
        memset(&disk, 0, sizeof(disk)); // the padding too: compared below
        VEMODiskInfoEnumDetailUnpack(data + off, &disk);
        // strnlen gives the field's full size when it finds no NUL, so reaching that size means
        // unterminated.
        if (strnlen(disk.szName, sizeof(disk.szName)) >= sizeof(disk.szName) ||
            strnlen(disk.szDevPath, sizeof(disk.szDevPath)) >= sizeof(disk.szDevPath) ||
            strnlen(disk.szModel, sizeof(disk.szModel)) >= sizeof(disk.szModel)) {
            __builtin_trap();
        }
        char *pRec = nullptr;
        size_t cbRec = 0;
        FILE *fp = open_memstream(&pRec, &cbRec);
        if (!fp) {
            continue;
        }
        const int rc = VEMODiskInfoEnumDetailPack(fp, &disk);
        // The stream's buffer pointer and length are final only after the close, so the size check
        // must follow it.
        fclose(fp);
        if (rc != 0 || cbRec != VEMO_DISK_ENUM_DETAIL_SIZE) {
            __builtin_trap();
        }
        DISK_INFO again;
        memset(&again, 0, sizeof(again));
        VEMODiskInfoEnumDetailUnpack(reinterpret_cast<unsigned char *>(pRec), &again);
        free(pRec);
        // Compares the two unpacked structs, not the raw bytes, so unpacking may normalise a
        // record as long as the result is stable.
        if (memcmp(&disk, &again, sizeof(disk)) != 0) {
            __builtin_trap();
        }
    }
    return 0;
}
