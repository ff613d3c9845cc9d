// ATA port number and PCI slot of an M.2 device on an adapter card.
#include <glob.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "boot/vemo_boot.h"
#include "core/vlibc_err.h"
#include "core/vlibc_file.h"
#include "disk/vemo_disk.h"
#include "external/vemo_external.h"

namespace {

// The "port_no" of the ATA port five levels above the block device.
bool AtaPortNoGet(const char *szName, int *pIndex)
{
    // /sys/block holds links into the device tree, so the ".." steps climb from the disk's real
    // directory and not from /sys/block.
    char szPattern[4200];
    snprintf(szPattern, sizeof(szPattern), "/sys/block/%s/../../../../../ata_port/ata*/port_no",
             szName);
    glob_t gl = {};
    const int rc = glob(szPattern, 0, nullptr, &gl);
    if (rc != 0) {
        VEMODiskGlobFailLog(rc, szPattern);
        // No match gets its own line here because VEMODiskGlobFailLog covers only read errors and
        // lack of memory.
        if (rc == GLOB_NOMATCH) {
            VLIBC_LOG(LOG_ERR, "glob found nothing: %s", szPattern);
        }
        globfree(&gl);
        return false;
    }
    bool ok = false;
    // Only the first match is used, and only its first line. The checks below run in order, so
    // that line is parsed only after the read succeeded and gave at least one item.
    VLIBSzList *pslAtaPortNo = VLIBCSzListAlloc(1024);
    if (!pslAtaPortNo) {
        VLIBC_LOG(LOG_ERR, "fail to allocate pslAtaPortNo");
    } else if (VLIBCFileReadLines(gl.gl_pathv[0], &pslAtaPortNo) < 0 || pslAtaPortNo->nItem < 1 ||
               sscanf(VLIBCSzListGet(pslAtaPortNo, 0), "%d", pIndex) != 1) {
        VLIBC_LOG(LOG_ERR, "Fail to read ata port_no of %s", gl.gl_pathv[0]);
    } else {
        ok = true;
    }
    VLIBCSzListFree(pslAtaPortNo);
    globfree(&gl);
    return ok;
}

// The PCI slot of one path component: the first key of section "pci"
// whose value begins with a component of the device's resolved path.
enum SlotMatch {
    SLOT_FOUND,
    SLOT_NONE,
    // A key matched but its name held no slot number. This ends the walk along the path, while
    // SLOT_NONE lets it go on.
    SLOT_FAILED
};

// Tries the keys in list order and takes the slot from the name of the first match, so key "pci2"
// gives slot 2. Keys without a value are logged and passed over.
SlotMatch ComponentSlotFind(const char *szComponent, const VLIBSzHash *pshIds,
                            const VLIBSzList *pslKeys, int *pPciSlot)
{
    const size_t len = strlen(szComponent);
    for (int i = 0; i < pslKeys->nItem; i++) {
        const char *szKey = VLIBCSzListGet(pslKeys, i);
        if (!szKey) {
            VLIBC_LOG(LOG_ERR, "fail to get pci device sequence");
            continue;
        }
        const char *szId = VLIBCSzHashGetValue(pshIds, szKey);
        if (!szId) {
            VLIBC_LOG(LOG_ERR, "find no pci device id");
            continue;
        }
        // The component is the beginning and the configured id the longer text: component
        // "0000:01" matches id "0000:01:00.0", but not the other way round.
        if (strncmp(szId, szComponent, len) == 0) {
            if (sscanf(szKey, "pci%d", pPciSlot) != 1) {
                VLIBC_LOG(LOG_ERR, "Fail to paring pci slot from %s", szKey);
                return SLOT_FAILED;
            }
            return SLOT_FOUND;
        }
    }
    return SLOT_NONE;
}

// Loads the configured ids, resolves the disk's sysfs link and tries the path's components from
// the root down, so the match nearest the root decides.
bool PciSlotGet(const char *szName, int *pPciSlot)
{
    bool ok = false;
    VLIBSzHash *pshIds = VLIBCSzHashAlloc(1024);
    VLIBSzList *pslKeys = VLIBCSzListAlloc(1024);
    char szLink[4200];
    char szReal[PATH_MAX];
    snprintf(szLink, sizeof(szLink), "/sys/block/%s", szName);
    // The checks form one chain, so that each outcome falls through to the two frees at the end.
    if (!pshIds) {
        VLIBC_LOG(LOG_ERR, "fail to allocate pshPCIDeviceIds");
    } else if (!pslKeys) {
        VLIBC_LOG(LOG_ERR, "fail to allocate pslPCIKeys");
    } else if (VLIBCFileGetSection(VEMO_DISK_EXTENSION_PORTS, "pci", &pshIds) < 0) {
        VLIBC_LOG(LOG_ERR, "fail to get all pci device Ids from %s", VEMO_DISK_EXTENSION_PORTS);
    } else if (VLIBCSzHashEnumKey(pshIds, &pslKeys) < 0) {
        VLIBC_LOG(LOG_ERR, "fail to enum all pci device ports");
    } else if (!realpath(szLink, szReal)) {
        VLIBC_LOG(LOG_ERR, "Fail to get real path of %s", szLink);
    } else {
        char *pSave = nullptr;
        // strtok_r yields no empty components. One would have length 0 and so match the first id
        // it was compared with.
        for (char *szComponent = strtok_r(szReal, "/", &pSave); szComponent;
             szComponent = strtok_r(nullptr, "/", &pSave)) {
            const SlotMatch match = ComponentSlotFind(szComponent, pshIds, pslKeys, pPciSlot);
            // A failed parse stops the walk just as a find does, but leaves ok false.
            if (match != SLOT_NONE) {
                ok = match == SLOT_FOUND;
                break;
            }
        }
    }
    VLIBCSzListFree(pslKeys);
    VLIBCSzHashFree(pshIds);
    return ok;
}

} // namespace

// Needs the ATA port, a usable card model and the PCI slot, in that order. Both results are kept
// in locals until all have succeeded, so a failure leaves the caller's values untouched.
int VEMODiskIndexAndSlotGet(const char *szDevice, int *pIndex, int *pPciSlot)
{
    if (!szDevice || !pIndex || !pPciSlot) {
        VLIBC_LOG(LOG_ERR, "Bad Parameters");
        return -1;
    }
    char szDisk[4096];
    if (VEMODiskPartitionNumRemove(szDevice, szDisk, sizeof(szDisk)) < 0) {
        VLIBC_LOG(LOG_ERR, "Fail to remove the partition number of %s", szDevice);
        return -1;
    }
    // sysfs is addressed by the bare name: "/dev/sda" becomes "sda", and a name without the prefix
    // is used as it is.
    const char *szName = strncmp(szDisk, "/dev/", 5) == 0 ? szDisk + 5 : szDisk;
    int index = 0;
    if (!AtaPortNoGet(szName, &index)) {
        VLIBC_LOG(LOG_ERR, "Fail to get disk host port: %s", szName);
        return -1;
    }
    const int modelId = VEMOM2AdapterCardModelIdGet(szName);
    if (modelId == M2_CARD_UNKNOWN) {
        VLIBC_LOG(LOG_ERR, "Unknown M2 card model: %s", szName);
        return -1;
    }
    if (modelId == M2_CARD_ON_BOARD) {
        // This system holds no on-board remap table.
        char szHwVersion[32];
        VEMOHWVersionGet(szHwVersion, sizeof(szHwVersion));
        VLIBC_LOG(LOG_ERR, "disk index and slot remap failed");
        return -1;
    }
    int pciSlot = -1;
    if (!PciSlotGet(szName, &pciSlot)) {
        VLIBC_LOG(LOG_ERR, "Fail to get disk PCI slot: %s", szName);
        return -1;
    }
    *pIndex = index;
    *pPciSlot = pciSlot;
    return 0;
}
